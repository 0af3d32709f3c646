/*
 * Checks the texts and button flags of the update window's content without creating a window. The
 * first test calls the stage factories with an installed version 1.4.0 (build 42) and an offered
 * build 43, and compares the sentences the owner would read. The second passes errors to C::failed
 * and expects a headline that tells a failed check from a failed install, and a message chosen by
 * the kind of error rather than copied from its description.
 */
#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/ui/HostUpdateController.h"
#include "Vesk_Desktop_Host/ui/HostUpdateWindowContent.h"
#include "Vesk_Desktop_Host/update/SignedAppUpdater.h"

namespace vesk::host::ui {
namespace {

using C = HostUpdateWindowContent;
using Code = update::SignedAppUpdater::ErrorCode;

const HostVersionLabel kCurrent{"1.4.0", 42};

// Verify each stage's texts and which buttons it offers.
TEST(UpdateWindowContentTest, VerifyThatEachStageSaysWhatHappenedAndOffersItsButtons) {
  // The build and the short version are what reach the texts checked here; the address and the
  // last two values are not asserted on.
  const update::AppcastItem item{43, "1.5.0", "https://vesk.app/b/43", 10, "sig"};
  const C found = C::found(item, kCurrent);
  EXPECT_EQ(found.headline, "新しいVesk Desktop Hostがあります");
  EXPECT_EQ(found.message,
            "バージョン 1.5.0（build 43）を利用できます。現在のバージョンは 1.4.0（build 42）です。インストールすると、Vesk "
            "Desktop Hostが再起動します。");
  EXPECT_TRUE(found.showsChoice);
  EXPECT_FALSE(found.showsClose);
  EXPECT_FALSE(found.showsProgress);

  // With an empty short version the label falls back to the build alone: "build 43", where `item`
  // gives "1.5.0（build 43）".
  const update::AppcastItem bare{43, "", "https://vesk.app/b/43", 10, "sig"};
  EXPECT_EQ(C::downloading(bare).message, "バージョン build 43");
  EXPECT_TRUE(C::downloading(bare).showsProgress);
  EXPECT_FALSE(C::downloading(bare).showsClose) << "nothing to close while the updater works";

  const C upToDate = C::upToDate(kCurrent);
  EXPECT_EQ(upToDate.headline, "Vesk Desktop Hostは最新です");
  EXPECT_EQ(upToDate.message, "バージョン 1.4.0（build 42）が最新のバージョンです。");
  EXPECT_TRUE(upToDate.showsClose);
  EXPECT_FALSE(upToDate.showsChoice);

  EXPECT_TRUE(C::checking().showsProgress);
  EXPECT_EQ(C::checking().headline, "アップデートを確認しています…");
  // Once the build is ready the window can be closed again, unlike during the download above.
  EXPECT_TRUE(C::readyToInstall(item).showsClose);
}

// Verify that a failure names what the owner can do: the host's busy refusal in its own words,
// an unreachable server, an update that did not verify, a folder that cannot be written.
TEST(UpdateWindowContentTest, VerifyThatAFailureSaysWhatTheOwnerCanDo) {
  struct Case {
    update::AppUpdateError error;
    // Views are enough here: the expected texts are literals and constants of the content class,
    // which outlive the table.
    std::string_view headline;
    std::string_view message;
  };
  // Gives the updater's errors a recognisable description, "log text", which the loop then
  // searches for in the message to prove that it was not passed on.
  const auto updater = [](Code code) { return update::SignedAppUpdater::error(code, "log text"); };
  // Errors about the feed belong to the check, those from the download onwards to the install. The
  // last row has a domain that is not the updater's, so its code 7 must not select one of the
  // updater's messages: it gets the general one.
  const Case cases[] = {
      {HostUpdateController::makeBusyUpdateError(), C::kCheckFailedHeadline,
       "iPadとの接続や登録が終わってから、アップデートを確認してください。"},
      {updater(Code::feedUnavailable), C::kCheckFailedHeadline, C::kUnreachableMessage},
      {updater(Code::malformedFeed), C::kCheckFailedHeadline, C::kUntrustedMessage},
      {updater(Code::downloadFailed), C::kInstallFailedHeadline, C::kUnreachableMessage},
      {updater(Code::badSignature), C::kInstallFailedHeadline, C::kUntrustedMessage},
      {updater(Code::lengthMismatch), C::kInstallFailedHeadline, C::kUntrustedMessage},
      {updater(Code::notNewer), C::kInstallFailedHeadline, C::kUntrustedMessage},
      {updater(Code::stagingFailed), C::kInstallFailedHeadline, C::kUnwritableMessage},
      {updater(Code::installFailed), C::kInstallFailedHeadline, C::kUnwritableMessage},
      {update::AppUpdateError{"Elsewhere", 7, "x"}, C::kCheckFailedHeadline, C::kUnavailableMessage},
  };
  for (const Case& c : cases) {
    // Several rows expect the same texts, so the trace names the domain and code to tell which one
    // failed.
    SCOPED_TRACE(c.error.domain + " " + std::to_string(c.error.code));
    const C content = C::failed(c.error);
    EXPECT_EQ(content.headline, c.headline);
    EXPECT_EQ(content.message, c.message);
    EXPECT_TRUE(content.showsClose);
    EXPECT_EQ(content.message.find("log text"), std::string::npos) << "log descriptions stay in the log";
  }
}

}  // namespace
}  // namespace vesk::host::ui
