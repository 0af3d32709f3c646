/*
 * Checks what the host's action handler reaches when a finding's action, a switch or a scene phase
 * is passed to it. The fixture starts a model and surrounds the handler with fakes that record
 * opened links, settings programs, process activities and presence triggers. Tests call the
 * handler directly, then read those records or the model's observable state. Time is virtual, so
 * readiness runs and delayed re-arms progress only while a test settles, pumps or advances the
 * clock. Setting the model's shutdown flag lets two tests check that later calls have no effect.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/model/HostAppActions.h"
#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"
#include "core/session/readiness/DoctorEngine.h"
#include "platform/system/FakeNetworkPathMonitor.h"
#include "platform/system/FakeSystemEventSource.h"
#include "platform/system/LoginItemService.h"
#include "platform/system/RecordingProcessActivityClient.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using Action = session::DoctorAction;

class AppActionsTest : public testing::ModelFixture {
 protected:
  // The model is started first and the observer made next, because the handler's constructor takes
  // references to both.
  void SetUp() override {
    ModelFixture::SetUp();
    HostAppModel& model = startModel();
    recovery_ = HostPresenceRecoveryObserver::make(executor_, events_,
                                                   std::make_unique<platform::system::FakeNetworkPathMonitor>());
    // The second callback records presence triggers instead of passing them to a listener; the
    // first one's flag is ignored here.
    recovery_->start([](bool) {}, [this](HostAppModel::Trigger trigger) { rearms_.push_back(trigger); });
    // The URL callback only records, so no browser is started. The settings programs are passed
    // apart from it, which lets a test tell which of the two routes a link took.
    actions_ = std::make_unique<HostAppActions>(model, executor_, defaults_, activities_, *recovery_, loginItem_,
                                                [this](const std::string& url) { opened_.push_back(url); },
                                                &settings_);
  }
  // Reverse of the set-up: the handler goes before the observer and the model it was given, and
  // the base fixture destroys the model last.
  void TearDown() override {
    actions_.reset();
    recovery_.reset();
    ModelFixture::TearDown();
  }

  platform::system::FakeSystemEventSource events_;
  platform::system::RecordingProcessActivityClient client_;
  HostProcessActivityController activities_{client_};
  // Stands in for the system's login items; a test can make it refuse the next request.
  platform::system::MemoryLoginItemService loginItem_;
  platform::system::MemorySettingsPrograms settings_;
  std::shared_ptr<HostPresenceRecoveryObserver> recovery_;
  std::unique_ptr<HostAppActions> actions_;
  std::vector<std::string> opened_;
  std::vector<HostAppModel::Trigger> rearms_;
};

// Verify that only https links of the service are opened, and settings links of another
// platform open nothing.
TEST_F(AppActionsTest, OnlyHttpsServiceLinksAreOpened) {
  // The accepted rows show that the scheme's case and a fragment do not matter. The refused ones
  // cover other schemes, a missing host, user info before the host, and a space or line break
  // inside the link.
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://vesk.example/download", true},
      {"HTTPS://vesk.example/download#ipad", true},
      {"http://vesk.example/download", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"https:///path", false},
      {"https://user:pw@vesk.example/", false},
      {"https://vesk.example/a b", false},
      {"https://vesk.example/\n--flag", false},
      {"javascript:alert(1)", false},
      {"x-apple.systempreferences:com.apple.preference.security", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    opened_.clear();
    // The "update" help topic opens whatever link the model holds at that moment, so each row is
    // fed in through this property.
    model_->hostUpdateURL.set(std::string(c.url));
    actions_->performFindingAction(Action::openHelp("update"));
    EXPECT_EQ(opened_.size(), c.opened ? 1u : 0u);
    opened_.clear();
    // The same text sent as a settings link must open nothing, even for the rows that are accepted
    // as an update link.
    actions_->performFindingAction(Action::openSystemSettings(c.url));
    EXPECT_TRUE(opened_.empty());
  }
  // With no update link set, the "update" topic has nothing to open; an unknown topic and the
  // empty action must be just as quiet.
  model_->hostUpdateURL.set(std::nullopt);
  actions_->performFindingAction(Action::openHelp("update"));
  actions_->performFindingAction(Action::openHelp("other"));
  actions_->performFindingAction(Action::none());
  EXPECT_TRUE(opened_.empty());
}

// Verify that a finding's settings link opens the desktop's program for what it is about, where
// the desktop has one, and that anything else opens nothing and is not offered.
TEST_F(AppActionsTest, SettingsLinksOpenTheDesktopsProgramWhereThereIsOne) {
  using Topic = platform::system::SettingsTopic;
  // Input sources is the one topic with a program here, so the keyboard link can open and the
  // screen recording link cannot.
  settings_.available = {Topic::inputSources};
  const std::string keyboard(session::DoctorEngine::kKeyboardSettings);
  const std::string screen(session::DoctorEngine::kScreenRecordingPane);
  EXPECT_TRUE(actions_->canOpenSettings(keyboard));
  EXPECT_FALSE(actions_->canOpenSettings(screen));
  EXPECT_FALSE(actions_->canOpenSettings("x-apple.systempreferences:other"));
  actions_->performFindingAction(Action::openSystemSettings(keyboard));
  actions_->performFindingAction(Action::openSystemSettings(screen));
  actions_->performFindingAction(Action::openSystemSettings(std::string(session::DoctorEngine::kAccessibilityPane)));
  actions_->performFindingAction(Action::openSystemSettings("x-apple.systempreferences:other"));
  // Four links were performed above and one program opened: the keyboard's. The comparison also
  // fails on a duplicate.
  EXPECT_EQ(settings_.opened, std::vector<Topic>{Topic::inputSources});
  EXPECT_TRUE(opened_.empty()) << "never through the URL handler";
}

// Verify the display help text and the retry action's new readiness run.
TEST_F(AppActionsTest, HelpAndRetry) {
  // The display help has no link: its text is shown through the model's pairing error property.
  actions_->performFindingAction(Action::openHelp("active-display"));
  EXPECT_EQ(model_->pairingError.get(), std::string(HostAppActions::kActiveDisplayHelpText));
  actions_->performFindingAction(Action::retry());
  // The task handle exists as soon as retry returns, before any of the run's work is settled.
  EXPECT_TRUE(actions_->readinessTask());
  settle();
  EXPECT_TRUE(actions_->readinessTask().done());
}

// Verify that keep-awake is written every time and re-applies the activities; after shutdown
// began, refreshing does nothing.
TEST_F(AppActionsTest, KeepAwakeIsWrittenAndAppliesActivities) {
  // This model starts without a stored registration, so pairing is set by hand before the standby
  // is expected.
  model_->isPaired.set(true);
  actions_->setKeepsMacAwake(true);
  EXPECT_TRUE(activities_.holdsStandby());
  ASSERT_TRUE(defaults_.get("vesk.keepMacAwake"));
  // Removing the stored value makes the next call's write visible: it passes the same true again,
  // so a handler that skipped unchanged values would leave the key missing.
  ASSERT_TRUE(defaults_.remove("vesk.keepMacAwake").ok());
  actions_->setKeepsMacAwake(true);
  EXPECT_TRUE(defaults_.get("vesk.keepMacAwake")) << "written even when unchanged";
  actions_->setKeepsMacAwake(false);
  EXPECT_FALSE(activities_.holdsStandby());
  EXPECT_EQ(defaults_.get("vesk.keepMacAwake")->boolValue(), false);

  model_->isShuttingDown.set(true);
  // Clearing the record leaves only calls made after shutdown began, and there must be none
  // although the switch changes from false to true.
  client_.clearCalls();
  actions_->setKeepsMacAwake(true);
  EXPECT_TRUE(client_.calls().empty());
}

// Verify that a refused registration leaves the switch off, and the switch follows the system.
TEST_F(AppActionsTest, LaunchAtLoginShowsWhatTheSystemReports) {
  // The refusal covers one request, so the identical second call succeeds and turns the switch on.
  loginItem_.refuseNext = true;
  actions_->setLaunchAtLogin(true);
  EXPECT_FALSE(model_->launchAtLoginEnabled.get());
  actions_->setLaunchAtLogin(true);
  EXPECT_TRUE(model_->launchAtLoginEnabled.get());
  actions_->setLaunchAtLogin(false);
  EXPECT_FALSE(model_->launchAtLoginEnabled.get());
}

// Verify that only the active phase re-arms presence and starts a readiness run, and nothing
// happens once shutdown began.
TEST_F(AppActionsTest, BecomingActiveRearmsAndRechecks) {
  actions_->handleScenePhase(HostAppActions::ScenePhase::inactive);
  actions_->handleScenePhase(HostAppActions::ScenePhase::background);
  // The re-arm is looked for after 300 ms of virtual time below, so the same wait is needed here
  // before an empty list proves that these phases caused none.
  advance(300ms);
  EXPECT_TRUE(rearms_.empty());
  EXPECT_FALSE(actions_->readinessTask());
  actions_->handleScenePhase(HostAppActions::ScenePhase::active);
  EXPECT_TRUE(actions_->readinessTask());
  advance(300ms);
  EXPECT_EQ(rearms_, std::vector<HostAppModel::Trigger>{HostAppModel::Trigger::foregroundResume});

  model_->isShuttingDown.set(true);
  rearms_.clear();
  // Comparing handles shows that no new run was started; checking that a task exists would not,
  // since the earlier run's handle is still there.
  const TaskHandle before = actions_->readinessTask();
  actions_->handleScenePhase(HostAppActions::ScenePhase::active);
  advance(300ms);
  EXPECT_TRUE(rearms_.empty());
  EXPECT_TRUE(actions_->readinessTask() == before);
}

// Verify that a retry and the application becoming active while a run still waits for a slow
// service replace that run: the older run is stopped, only the newer one stores its findings.
TEST_F(AppActionsTest, ARunStartedWhileOneWaitsForTheServiceReplacesIt) {
  // Two holds are queued, one for each of the first two runs. The third run's request finds none
  // left and is answered at once.
  holdNext(testing::kConfigRoute);
  holdNext(testing::kConfigRoute);
  // Start-up may already have fetched the configuration and counted runs, so the checks below
  // compare against these starting values.
  const std::size_t fetchesBefore = requestCount(testing::kConfigRoute);
  const std::uint64_t generationBefore = model_->doctorRuns.get().generation();
  actions_->performFindingAction(Action::retry());
  // Settling would not do here: it waits until no exchange is in flight, and a held request would
  // keep it waiting until it reports a failure after 5 s of real time.
  ASSERT_TRUE(pumpUntil([&] { return cloud_.heldCount() == 1; }));
  // A copy of the handle keeps the first run observable after the handler has moved on to a newer
  // one.
  const TaskHandle first = actions_->readinessTask();
  EXPECT_TRUE(first.isRunning());
  EXPECT_EQ(model_->phase.get(), Phase::checking);

  // From here on the trigger list counts only what the three competing runs cause.
  triggers_.clear();
  actions_->handleScenePhase(HostAppActions::ScenePhase::active);
  EXPECT_TRUE(first.isCancelled()) << "the retry's run is replaced";
  ASSERT_TRUE(pumpUntil([&] { return requestCount(testing::kConfigRoute) == fetchesBefore + 2; }));
  actions_->performFindingAction(Action::retry());
  ASSERT_TRUE(pumpUntil([&] { return requestCount(testing::kConfigRoute) == fetchesBefore + 3; }));
  // Retry, becoming active and the second retry each begin a run, which makes three new
  // generations.
  EXPECT_EQ(model_->doctorRuns.get().generation(), generationBefore + 3);

  releaseHeld();
  advance(1s);
  EXPECT_TRUE(actions_->readinessTask().done());
  EXPECT_FALSE(model_->doctorTask.get());
  // Three runs were started, but the replaced ones must not report, even after their held replies
  // are released.
  EXPECT_EQ(count(HostAppModel::Trigger::stateChanged), 1u) << "only the newest run stored its findings";
  EXPECT_NE(model_->phase.get(), Phase::checking);
}

}  // namespace
}  // namespace vesk::host
