#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"
#include "Vesk_Desktop_Host/ui/HostUpdateController.h"
#include "Vesk_Desktop_Host/ui/HostUpdateWindowContent.h"
#include "Vesk_Desktop_Host/update/SignedAppUpdater.h"
#include "platform/http/ScriptedHttpClient.h"

namespace vesk::host::ui {
namespace {

using update::AppUpdateError;
using update::AppcastItem;
using update::UpdateCheckKind;

// Stands for the updater: counts checks, answers whether one may start, keeps its two settings
// and records every write of them.
class ScriptedUpdater final : public AppUpdater {
 public:
  explicit ScriptedUpdater(int& checks) : checks_(checks) {}
  std::optional<AppUpdateError> start() override {
    ++starts;
    return startFailure;
  }
  bool canCheckForUpdates() const override { return canCheck; }
  void checkForUpdates() override { ++checks_; }
  bool automaticallyChecksForUpdates() const override { return checksSetting; }
  void setAutomaticallyChecksForUpdates(bool enabled) override {
    checksSetting = enabled;
    writes.push_back(std::string("checks=") + (enabled ? "on" : "off"));
  }
  bool automaticallyDownloadsUpdates() const override { return downloadsSetting; }
  void setAutomaticallyDownloadsUpdates(bool enabled) override {
    downloadsSetting = enabled;
    writes.push_back(std::string("downloads=") + (enabled ? "on" : "off"));
  }
  bool installUpdateAtQuit() override { return ++quitInstalls, true; }

  bool canCheck = true;
  bool checksSetting = true;
  bool downloadsSetting = false;
  int starts = 0;
  int quitInstalls = 0;
  std::optional<AppUpdateError> startFailure;
  std::vector<std::string> writes;

 private:
  int& checks_;
};

class UpdateControllerTest : public host::testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    HostAppModel& model = startModel();
    model.phase.set(Phase::ready);
    ASSERT_FALSE(model.busyState().isBusy());
    updates_ = std::make_unique<HostUpdateController>(model, executor_, [this](update::AppUpdaterDelegate& delegate) {
      ++made_;
      delegateSeen_ = &delegate;
      auto updater = std::make_unique<ScriptedUpdater>(checks_);
      updater->checksSetting = storedChecks_;
      updater->downloadsSetting = storedDownloads_;
      updater_ = updater.get();
      return updater;
    });
  }
  void TearDown() override {
    updates_.reset();
    ModelFixture::TearDown();
  }
  void setBusy(bool busy) { model_->isUpdatingRegistration.set(busy); }
  // What the updater hands over when it asks to postpone: counts its runs.
  std::function<void()> installCounting(int& runs) {
    return [&runs] { ++runs; };
  }

  std::unique_ptr<HostUpdateController> updates_;
  int made_ = 0;
  int checks_ = 0;
  update::AppUpdaterDelegate* delegateSeen_ = nullptr;
  ScriptedUpdater* updater_ = nullptr;
  // What the updater kept from the last launch.
  bool storedChecks_ = true;
  bool storedDownloads_ = false;
  const AppcastItem item_{5, "1.5", "https://vesk.app/b/5", 10, "sig"};
};

TEST_F(UpdateControllerTest, StartsTheUpdaterOnceAsItsDelegateAndOffersTheCheckOnlyWhenIdle) {
  EXPECT_FALSE(updates_->hasUpdater());
  updates_->checkForUpdates();
  EXPECT_EQ(checks_, 0);

  updates_->startUpdater();
  updates_->startUpdater();
  EXPECT_EQ(made_, 1);
  EXPECT_EQ(delegateSeen_, updates_.get());
  EXPECT_TRUE(updates_->hasUpdater());
  EXPECT_TRUE(updates_->checksCanWork());

  setBusy(true);
  updates_->checkForUpdates();
  EXPECT_EQ(checks_, 0);
  EXPECT_EQ(updates_->status(), std::string(HostUpdateController::kBusyStatus));

  setBusy(false);
  updater_->canCheck = false;  // a cycle is running
  updates_->checkForUpdates();
  EXPECT_EQ(checks_, 0);
  EXPECT_TRUE(updates_->status()) << "only a started check clears the status";

  updater_->canCheck = true;
  updates_->checkForUpdates();
  EXPECT_EQ(checks_, 1);
  EXPECT_FALSE(updates_->status());
}

// Verify that a failed start is logged and that the status says what the owner can expect: a
// build without a key never checks, wrong settings need mending and a restart, and only a failure
// the host cannot name asks the owner to try again later.
TEST_F(UpdateControllerTest, AnUpdaterThatFailsToStartIsLoggedAndSaysSoInTheStatus) {
  using Code = update::SignedAppUpdater::ErrorCode;
  struct Case {
    AppUpdateError failure;
    std::string_view status;
    std::string logged;
    bool checksCanWork = false;
  };
  const std::vector<Case> cases{
      {{"Vesk.AppUpdater", static_cast<int>(Code::noKey), "no update key is configured"},
       HostUpdateController::kNoUpdateKeyStatus,
       "update_start_failed domain=Vesk.AppUpdater code=14 \"no update key is configured\""},
      {{"Vesk.AppUpdater", static_cast<int>(Code::badKey), "the update key is not base64"},
       HostUpdateController::kUnusableSettingsStatus,
       "update_start_failed domain=Vesk.AppUpdater code=2 \"the update key is not base64\""},
      {{"Vesk.AppUpdater", static_cast<int>(Code::insecureURL), "the update feed is not an https URL: http://x"},
       HostUpdateController::kUnusableSettingsStatus, "update_start_failed domain=Vesk.AppUpdater code=1"},
      {{"Elsewhere", 7, "could not start"}, HostUpdateController::kStartFailedStatus,
       "update_start_failed domain=Elsewhere code=7 \"could not start\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure.description);
    auto sink = std::make_shared<runtime::TestLogSink>();
    runtime::ScopedLogSink scoped(sink);
    int checks = 0;
    ScriptedUpdater* made = nullptr;
    HostUpdateController failing(*model_, executor_, [&](update::AppUpdaterDelegate&) {
      auto updater = std::make_unique<ScriptedUpdater>(checks);
      updater->startFailure = c.failure;
      updater->canCheck = false;
      made = updater.get();
      return updater;
    });
    failing.startUpdater();
    EXPECT_TRUE(failing.hasUpdater());
    EXPECT_EQ(failing.status(), std::string(c.status));
    EXPECT_EQ(failing.checksCanWork(), c.checksCanWork);
    EXPECT_TRUE(sink->contains(c.logged));
    failing.checkForUpdates();  // the updater takes no check: nothing reaches it, nothing breaks
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(failing.status(), std::string(c.status));
    // The settings still reach the updater, which keeps them for the next launch.
    failing.setAutomaticallyDownloads(true);
    EXPECT_TRUE(made->downloadsSetting);
  }

  HostUpdateController without(*model_, executor_);
  without.startUpdater();
  EXPECT_FALSE(without.hasUpdater());
}

TEST_F(UpdateControllerTest, ChecksAndFoundUpdatesAreRefusedWithTheBusyErrorWhileBusy) {
  EXPECT_FALSE(updates_->mayPerformUpdateCheck(UpdateCheckKind::background));
  EXPECT_FALSE(updates_->shouldProceedWithUpdate(item_, UpdateCheckKind::userInitiated));
  setBusy(true);
  const AppUpdateError busy{"Vesk.HostUpdate", 1, "iPadとの接続や登録が終わってから、アップデートを確認してください。"};
  EXPECT_EQ(updates_->mayPerformUpdateCheck(UpdateCheckKind::background), busy);
  EXPECT_EQ(updates_->shouldProceedWithUpdate(item_, UpdateCheckKind::userInitiated), busy);
}

TEST_F(UpdateControllerTest, APostponedRelaunchRunsOnceWhenTheHostBecomesIdle) {
  setBusy(true);
  updates_->willInstallUpdate(item_);
  EXPECT_TRUE(updates_->isInstalling());
  int firstRuns = 0;
  int secondRuns = 0;
  EXPECT_TRUE(updates_->shouldPostponeRelaunch(item_, installCounting(firstRuns)));
  EXPECT_EQ(updates_->status(), std::string(HostUpdateController::kPostponedStatus));
  // A second postponed relaunch replaces the first, which never runs.
  EXPECT_TRUE(updates_->shouldPostponeRelaunch(item_, installCounting(secondRuns)));
  executor_.runUntilIdle();
  EXPECT_EQ(firstRuns + secondRuns, 0);
  EXPECT_FALSE(model_->isPreparingAppUpdate.get());

  model_->isClaimingPairing.set(true);  // still busy, another way
  setBusy(false);
  executor_.runUntilIdle();
  EXPECT_EQ(secondRuns, 0);

  model_->isClaimingPairing.set(false);
  EXPECT_EQ(secondRuns, 0) << "never inside the change notification";
  executor_.runUntilIdle();
  EXPECT_EQ(secondRuns, 1);
  EXPECT_EQ(firstRuns, 0);
  EXPECT_TRUE(model_->isPreparingAppUpdate.get());

  setBusy(true);
  setBusy(false);
  executor_.runUntilIdle();
  EXPECT_EQ(secondRuns, 1);
}

TEST_F(UpdateControllerTest, APostponedRelaunchWhileIdleRunsInAMainThreadJob) {
  int runs = 0;
  updates_->willInstallUpdate(item_);
  EXPECT_TRUE(updates_->shouldPostponeRelaunch(item_, installCounting(runs)));
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(model_->isPreparingAppUpdate.get());
  executor_.runUntilIdle();
  EXPECT_EQ(runs, 1);
}

TEST_F(UpdateControllerTest, TheEndOfACycleDropsTheWaitingInstallClearsTheFlagsAndLogsItsError) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  setBusy(true);
  updates_->willInstallUpdate(item_);
  int runs = 0;
  updates_->shouldPostponeRelaunch(item_, installCounting(runs));
  model_->isPreparingAppUpdate.set(true);

  updates_->didFinishUpdateCycle(UpdateCheckKind::userInitiated,
                                 AppUpdateError{"Vesk.AppUpdater", 6, "the update's signature does not match"});
  EXPECT_FALSE(updates_->isInstalling());
  EXPECT_FALSE(model_->isPreparingAppUpdate.get());
  EXPECT_TRUE(sink->contains("update_cycle_failed domain=Vesk.AppUpdater code=6 \"the update's signature does not match\""))
      << ::testing::PrintToString(sink->texts());

  setBusy(false);
  executor_.runUntilIdle();
  EXPECT_EQ(runs, 0);

  sink->clear();
  updates_->didFinishUpdateCycle(UpdateCheckKind::background, std::nullopt);
  EXPECT_TRUE(sink->texts("AppUpdate").empty()) << "a cycle without an error is no failure";
}

// Verify the two settings: taken from the updater before it starts (written back as they are
// read), written to it on every assignment, changed or not, and heard by observers only when
// they change; without an updater they are only mirrored.
TEST_F(UpdateControllerTest, TheTwoSettingsMirrorTheUpdaterAndWriteEveryAssignmentBack) {
  storedChecks_ = false;
  storedDownloads_ = true;
  EXPECT_TRUE(updates_->automaticallyChecks());
  EXPECT_FALSE(updates_->automaticallyDownloads());
  int heard = 0;
  const auto observer = updates_->addObserver([&] { ++heard; });
  updates_->setAutomaticallyChecks(true);
  EXPECT_EQ(heard, 0) << "no updater yet, nothing changed";

  updates_->startUpdater();
  EXPECT_FALSE(updates_->automaticallyChecks());
  EXPECT_TRUE(updates_->automaticallyDownloads());
  EXPECT_EQ(updater_->writes, (std::vector<std::string>{"checks=off", "downloads=on"}));
  EXPECT_EQ(updater_->starts, 1);
  const int afterStart = heard;
  EXPECT_GE(afterStart, 3) << "the controller and both settings changed";

  updates_->setAutomaticallyChecks(false);
  updates_->setAutomaticallyChecks(true);
  updates_->setAutomaticallyDownloads(true);
  EXPECT_EQ(updater_->writes,
            (std::vector<std::string>{"checks=off", "downloads=on", "checks=off", "checks=on", "downloads=on"}));
  EXPECT_EQ(heard, afterStart + 1);
  EXPECT_TRUE(updater_->checksSetting);

  EXPECT_TRUE(updates_->installUpdateAtQuit());
  EXPECT_EQ(updater_->quitInstalls, 1);
  updates_->removeObserver(observer);
  updates_->setAutomaticallyChecks(false);
  EXPECT_EQ(heard, afterStart + 1);
}

// Verify that the status, the installing flag and the controller reach observers, so that the
// settings, the dashboard and the menu follow them without a change of the model.
TEST_F(UpdateControllerTest, ObserversHearTheStatusAndTheInstallingFlag) {
  int heard = 0;
  updates_->addObserver([&] { ++heard; });
  updates_->startUpdater();
  const int started = heard;
  setBusy(true);
  updates_->checkForUpdates();
  EXPECT_EQ(heard, started + 1);
  updates_->checkForUpdates();
  EXPECT_EQ(heard, started + 1) << "the same status again is no change";
  updates_->willInstallUpdate(item_);
  EXPECT_EQ(heard, started + 2);
  updates_->didFinishUpdateCycle(UpdateCheckKind::userInitiated, std::nullopt);
  EXPECT_EQ(heard, started + 3);
}

// Records what the updater would show the owner.
class ShownUpdates final : public update::AppUpdateUserDriver {
 public:
  void showCheckingForUpdates() override { shown.push_back("checking"); }
  void showUpToDate() override { shown.push_back("upToDate"); }
  void showUpdateFound(const AppcastItem&, std::function<void(update::UpdateChoice)>) override { shown.push_back("found"); }
  void showDownloading(const AppcastItem&, std::function<void()>) override { shown.push_back("downloading"); }
  void showReadyToInstall(const AppcastItem&) override { shown.push_back("ready"); }
  void showUpdateError(const AppUpdateError& error) override {
    shown.push_back("error " + error.description);
    errors.push_back(error);
  }
  std::vector<std::string> shown;
  std::vector<AppUpdateError> errors;
};

// Verify the owner's check in a build made without an update key (a plain cmake build): the
// status says from the start that this build cannot check, and each check opens the update window
// with the same words and logs the failed cycle, without a request.
TEST_F(UpdateControllerTest, TheCheckOfABuildWithoutAKeySaysThatThisBuildCannotCheck) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  platform::http::ScriptedHttpClient feed;
  ShownUpdates shown;
  HostUpdateController controller(*model_, executor_, [&](update::AppUpdaterDelegate& delegate) {
    update::SignedAppUpdaterConfig config;
    config.feedURL = "https://vesk.app/appcast.xml";
    config.programPath = "/nonexistent/vesk-host";
    return std::make_unique<update::SignedAppUpdater>(
        config, update::SignedAppUpdater::Services{feed, executor_, defaults_, delegate, shown, {}, {}});
  });
  controller.startUpdater();
  EXPECT_TRUE(controller.hasUpdater());
  EXPECT_EQ(controller.status(), std::string(HostUpdateController::kNoUpdateKeyStatus));

  for (std::size_t check = 1; check <= 2; ++check) {
    controller.checkForUpdates();
    executor_.runUntilIdle();
    ASSERT_EQ(shown.errors.size(), check);
    EXPECT_EQ(HostUpdateWindowContent::failed(shown.errors.back()).message,
              std::string(HostUpdateController::kNoUpdateKeyStatus));
    EXPECT_EQ(controller.status(), std::string(HostUpdateController::kNoUpdateKeyStatus));
    const std::vector<std::string> lines = sink->texts();
    EXPECT_EQ(static_cast<std::size_t>(std::count(
                  lines.begin(), lines.end(),
                  "update_cycle_failed domain=Vesk.AppUpdater code=14 \"no update key is configured\"")),
              check);
  }
  EXPECT_EQ(shown.shown.size(), 2u) << "no checking window: nothing is checked";
  EXPECT_TRUE(feed.requests().empty());
}

// Verify the controller with the real updater on virtual time: the updater's automatic check is
// refused while the host is busy (no request leaves, nothing is shown, the status stays), comes
// back an hour later, and goes ahead once the host is idle; the owner's check while busy is
// refused by the controller before it reaches the updater, and once idle shows its outcome.
TEST_F(UpdateControllerTest, TheAutomaticCheckIsRefusedWhileBusyAndComesBackWhenIdle) {
  platform::http::ScriptedHttpClient feed;
  ShownUpdates shown;
  const auto epoch = std::chrono::system_clock::time_point(std::chrono::seconds(unixNow()));
  HostUpdateController controller(*model_, executor_, [&](update::AppUpdaterDelegate& delegate) {
    update::SignedAppUpdaterConfig config;
    config.feedURL = "https://vesk.app/appcast.xml";
    config.publicKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    config.programPath = "/nonexistent/vesk-host";
    return std::make_unique<update::SignedAppUpdater>(
        config, update::SignedAppUpdater::Services{feed, executor_, defaults_, delegate, shown, {}, [this, epoch] {
                                                     return epoch + std::chrono::microseconds(executor_.nowMicros());
                                                   }});
  });
  setBusy(true);
  controller.startUpdater();
  ASSERT_FALSE(controller.status());
  EXPECT_TRUE(controller.automaticallyChecks());
  advance(std::chrono::minutes(1));
  EXPECT_TRUE(feed.requests().empty());
  EXPECT_TRUE(shown.shown.empty());
  EXPECT_FALSE(controller.status()) << "a refused automatic check changes no status";
  advance(std::chrono::hours(1));
  EXPECT_TRUE(feed.requests().empty()) << "still busy an hour later";

  controller.checkForUpdates();
  EXPECT_EQ(controller.status(), std::string(HostUpdateController::kBusyStatus));
  executor_.runUntilIdle();
  EXPECT_TRUE(shown.shown.empty()) << "refused before it reached the updater";

  setBusy(false);
  feed.push(platform::http::HttpResponse{200, {}, "<rss version=\"2.0\"><channel/></rss>"});
  advance(std::chrono::hours(1));
  ASSERT_EQ(feed.requests().size(), 1u);
  EXPECT_EQ(feed.requests()[0].url, "https://vesk.app/appcast.xml");
  EXPECT_TRUE(shown.shown.empty()) << "a background check that finds nothing shows nothing";

  feed.push(platform::http::HttpResponse{200, {}, "gone"});
  controller.checkForUpdates();
  EXPECT_FALSE(controller.status()) << "a started check clears the status";
  executor_.runUntilIdle();
  ASSERT_EQ(shown.shown.size(), 2u);
  EXPECT_EQ(shown.shown[0], "checking");
  EXPECT_TRUE(shown.shown[1].starts_with("error ")) << shown.shown[1];
}

}  // namespace
}  // namespace vesk::host::ui
