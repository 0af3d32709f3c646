/*
 * Fills in the fields of a status line and compares the whole formatted text, so the order of the
 * fields, their default words and the escaping are all fixed here. Control characters, direction
 * overrides and invalid bytes come out as visible escapes, while ordinary text in other scripts
 * passes unchanged.
 */
#include "Vesk_Desktop_Host/app/HeadlessStatusLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::host {
namespace {

// Verify that a name or an error text from the service can neither break the line, nor drive
// the terminal, nor reverse how the rest of the line reads.
TEST(HeadlessStatusLineTest, VerifyThatTextsFromTheServiceNeverBreakOrReorderTheLine) {
  HeadlessStatusLine line;
  line.phase = "ready";
  // These bytes are U+202E, which reverses the text after it. The literal is split because "da"
  // would otherwise be read as more hex digits of the escape.
  line.device = "iPad\xE2\x80\xAE" "dapi";
  line.registrationError = "a\nstatus phase=ready";
  line.pairingError = "\xC2\x9B" "2J\xE2\x80\xA8\xE2\x81\xA7" "x\xFF";
  EXPECT_EQ(line.format(),
            "status phase=ready paired=false session=none device=iPad\\u202edapi ending=false presence=idle "
            "finding=none secrets=available display=available registration=a\\x0astatus phase=ready "
            "error=\\u009b2J\\u2028\\u2067x\\xff");
}

TEST(HeadlessStatusLineTest, VerifyThatTheLineCarriesWhatTheUserMustActOn) {
  HeadlessStatusLine line;
  line.phase = "actionRequired";
  line.paired = true;
  line.device = "iPad\nfake";
  line.finding = "screenCapture";
  line.secretStoreUnavailable = true;
  line.displayUnavailable = true;
  line.registrationError = "登録を更新できませんでした。";
  const std::string text = line.format();
  EXPECT_EQ(text, "status phase=actionRequired paired=true session=none device=iPad\\x0afake ending=false "
                  "presence=idle finding=screenCapture secrets=unavailable display=unavailable "
                  "registration=登録を更新できませんでした。 error=none");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // An unset phase prints as nothing, unlike the device and the errors, which print as none.
  EXPECT_EQ(HeadlessStatusLine{}.format(),
            "status phase= paired=false session=none device=none ending=false presence=idle finding=none "
            "secrets=available display=available registration=none error=none");
}

}  // namespace
}  // namespace vesk::host
