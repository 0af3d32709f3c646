#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"
#include "Vesk_Desktop_Host/ui/HostUpdateController.h"

namespace vesk::host::ui {
namespace {

using update::AppUpdateError;
using update::AppcastItem;
using update::UpdateCheckKind;

// Stands for the updater: counts checks and answers whether one may start.
class ScriptedUpdater final : public AppUpdater {
 public:
  explicit ScriptedUpdater(int& checks) : checks_(checks) {}
  bool canCheckForUpdates() const override { return canCheck; }
  void checkForUpdates() override { ++checks_; }
  bool canCheck = true;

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
      updater_ = updater.get();
      return runtime::Result<std::unique_ptr<AppUpdater>, AppUpdateError>(std::move(updater));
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

TEST_F(UpdateControllerTest, AnUpdaterThatFailsToStartIsLoggedAndSaysSoInTheStatus) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  HostUpdateController failing(*model_, executor_, [](update::AppUpdaterDelegate&) {
    return runtime::Result<std::unique_ptr<AppUpdater>, AppUpdateError>(
        runtime::fail(AppUpdateError{"Vesk.AppUpdater", 2, "the update key is not base64"}));
  });
  failing.startUpdater();
  EXPECT_TRUE(failing.hasUpdater());
  EXPECT_EQ(failing.status(), std::string(HostUpdateController::kStartFailedStatus));
  EXPECT_TRUE(sink->contains("update_start_failed domain=Vesk.AppUpdater code=2 the update key is not base64"));
  failing.checkForUpdates();  // nothing to check with, nothing breaks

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
  EXPECT_TRUE(sink->contains("update_cycle_failed domain=Vesk.AppUpdater code=6 the update's signature does not match"))
      << ::testing::PrintToString(sink->texts());

  setBusy(false);
  executor_.runUntilIdle();
  EXPECT_EQ(runs, 0);

  sink->clear();
  updates_->didFinishUpdateCycle(UpdateCheckKind::background, std::nullopt);
  EXPECT_TRUE(sink->texts("AppUpdate").empty()) << "a cycle without an error is no failure";
}

}  // namespace
}  // namespace vesk::host::ui
