#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"
#include "Vesk_Desktop_Host/ui/HostApplicationDelegate.h"
#include "Vesk_Desktop_Host/update/SignedAppUpdater.h"
#include "Vesk_Desktop_Host/update/tests/UpdateTestSupport.h"
#include "core/runtime/Sleep.h"
#include "platform/http/ScriptedHttpClient.h"
#include "platform/system/FakeNetworkPathMonitor.h"
#include "platform/system/FakeSystemEventSource.h"
#include "platform/system/LoginItemService.h"
#include "platform/system/RecordingProcessActivityClient.h"

namespace vesk::host::ui {
namespace {

using namespace std::chrono_literals;
using Reply = HostApplicationDelegate::TerminateReply;

// The windowing side: counts windows shown, answers the quit alert as scripted, records the end.
class FakeShell final : public HostApplicationShell {
 public:
  void presentDashboard() override { ++dashboardShown; }
  bool confirmEndConnection() override {
    ++alertsShown;
    // The alert runs an event loop of its own: whatever arrives meanwhile is handled inside it.
    if (whileAlertIsOpen) whileAlertIsOpen();
    return alertAnswerEnd;
  }
  void terminate() override { ++terminated; }

  int dashboardShown = 0;
  int alertsShown = 0;
  bool alertAnswerEnd = false;
  std::function<void()> whileAlertIsOpen;
  int terminated = 0;
};

class ApplicationDelegateTest : public host::testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
  }
  void TearDown() override {
    reset();
    ModelFixture::TearDown();
  }
  // Lets go of the delegate and the model, for a fresh `build` in the same test.
  void reset() {
    delegate_.reset();
    actions_.reset();
    updates_.reset();
    recovery_.reset();
    destroyModel();
  }
  // Builds the model (start-up not yet run) and the delegate around it.
  void build(HostUpdateController::UpdaterFactory updater = {}) {
    HostAppModel& model = makeModel();
    recovery_ = HostPresenceRecoveryObserver::make(executor_, events_,
                                                   std::make_unique<platform::system::FakeNetworkPathMonitor>());
    actions_ = std::make_unique<HostAppActions>(model, executor_, defaults_, activities_, *recovery_, loginItem_,
                                                [](const std::string&) {});
    updates_ = std::make_unique<HostUpdateController>(model, executor_, std::move(updater));
    delegate_ = std::make_unique<HostApplicationDelegate>(model, *actions_, executor_, *updates_, shell_,
                                                          [this] { return fakeShutdown(); });
  }
  // The model's shutdown as the runtime runs it: it sets the flag and takes a second.
  runtime::Task<void> fakeShutdown() {
    ++shutdowns_;
    model_->isShuttingDown.set(true);
    co_await runtime::sleepFor(executor_, 1s);
  }
  void activeSession() { model_->activeSessionID.set(*runtime::Uuid::parse("0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36")); }

  FakeShell shell_;
  platform::system::FakeSystemEventSource events_;
  platform::system::RecordingProcessActivityClient client_;
  HostProcessActivityController activities_{client_};
  platform::system::MemoryLoginItemService loginItem_;
  std::shared_ptr<HostPresenceRecoveryObserver> recovery_;
  std::unique_ptr<HostAppActions> actions_;
  std::unique_ptr<HostUpdateController> updates_;
  std::unique_ptr<HostApplicationDelegate> delegate_;
  int shutdowns_ = 0;
};

// Verify the quit decision table, row by row, through the fake alert.
TEST_F(ApplicationDelegateTest, QuitTable) {
  struct Case {
    const char* name;
    bool installing;
    bool busyPhase;  // phase checking
    bool session;
    bool answerEnd;
    Reply reply;
    int alerts;
    bool shutdown;
    bool preparingUpdate;
  } cases[] = {
      {"installing and busy", true, true, false, false, Reply::cancel, 0, false, false},
      {"installing, busy by a session: no alert", true, false, true, true, Reply::cancel, 0, false, false},
      {"installing and idle", true, false, false, false, Reply::later, 0, true, true},
      {"session, keep it", false, false, true, false, Reply::cancel, 1, false, false},
      {"session, end it", false, false, true, true, Reply::later, 1, true, false},
      {"idle", false, false, false, false, Reply::later, 0, true, false},
      {"checking but not installing", false, true, false, false, Reply::later, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    settle();
    model_->phase.set(c.busyPhase ? HostAppPhase::checking : HostAppPhase::ready);
    updates_->setInstalling(c.installing);
    if (c.session) activeSession();
    shell_ = FakeShell{};
    shell_.alertAnswerEnd = c.answerEnd;
    shutdowns_ = 0;
    EXPECT_EQ(delegate_->shouldTerminate(), c.reply);
    EXPECT_EQ(shell_.alertsShown, c.alerts);
    EXPECT_EQ(model_->isPreparingAppUpdate.get(), c.preparingUpdate);
    advance(2s);
    EXPECT_EQ(shutdowns_, c.shutdown ? 1 : 0);
    EXPECT_EQ(shell_.terminated, c.shutdown ? 1 : 0) << "the reply comes after the shutdown";
    EXPECT_EQ(delegate_->terminationPending(), c.shutdown);
    reset();
  }
}

// Verify that installing and relaunching is one decision, wired as the application wires it (the
// updater's relaunch asks the delegate's quit): the owner installs a build while the host is
// idle, a readiness run starts before the install runs, so the quit is refused. Nothing is
// installed, the host is not held for an update any more (it can pair), the updater can check
// again, and the owner sees why in the status; once idle, the next check installs.
TEST_F(ApplicationDelegateTest, AQuitRefusedForTheRelaunchLeavesTheHostFreeToPairAndCheck) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/vesk-relaunch-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  const fs::path program = folder / "vesk-host";
  const std::string oldProgram = "#old program\n";
  const std::string newProgram = std::string("\x7f" "ELF build 5\n") + std::string(2048, 'Z');
  std::ofstream(program, std::ios::binary) << oldProgram;
  update::testing::TestSigningKey key;
  update::testing::RecordingUserDriver window;
  platform::http::ScriptedHttpClient http;
  const auto offerBuild5 = [&] {
    http.push(platform::http::HttpResponse{
        200, {}, update::testing::feedOf({update::testing::itemXML(5, "https://vesk.app/b/5", newProgram.size(),
                                                                   key.signBuild(5, newProgram), "1.5.0")})});
    http.push(platform::http::HttpResponse{200, {}, newProgram});
  };
  std::vector<fs::path> relaunched;
  build([&](update::AppUpdaterDelegate& delegate) -> std::unique_ptr<AppUpdater> {
    update::SignedAppUpdaterConfig config;
    config.feedURL = "https://vesk.app/appcast.xml";
    config.publicKey = key.publicKeyBase64();
    config.programPath = program;
    return std::make_unique<update::SignedAppUpdater>(
        config, update::SignedAppUpdater::Services{http, executor_, defaults_, delegate, window,
                                                   [&](const fs::path& path) {
                                                     if (delegate_->shouldTerminate() == Reply::cancel) return false;
                                                     relaunched.push_back(path);
                                                     return true;
                                                   },
                                                   {}});
  });
  settle();
  model_->phase.set(HostAppPhase::ready);
  updates_->startUpdater();
  // A readiness run starts just after the controller found the host idle and let the install go.
  bool runStarted = false;
  const auto observer = model_->observation().addObserver([&](HostAppProperty) {
    if (!runStarted && model_->isPreparingAppUpdate.get()) {
      runStarted = true;
      executor_.post([this] { model_->phase.set(HostAppPhase::checking); });
    }
  });
  offerBuild5();
  updates_->checkForUpdates();
  settle();
  model_->observation().removeObserver(observer);
  ASSERT_TRUE(runStarted);

  EXPECT_EQ(shutdowns_, 0);
  EXPECT_FALSE(delegate_->terminationPending());
  EXPECT_TRUE(relaunched.empty());
  std::ifstream installed(program, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(installed), {}), oldProgram);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "nothing left staged";
  EXPECT_FALSE(model_->isPreparingAppUpdate.get()) << "invitations and pairing claims are taken again";
  EXPECT_FALSE(updates_->isInstalling());
  EXPECT_EQ(updates_->status(), std::string(HostUpdateController::kRelaunchRefusedStatus));
  EXPECT_EQ(window.shown.back(),
            "error Vesk.AppUpdater " +
                std::to_string(static_cast<int>(update::SignedAppUpdater::ErrorCode::relaunchRefused)));

  // The run ends; the owner checks again, and this time the build installs and relaunches.
  model_->phase.set(HostAppPhase::ready);
  offerBuild5();
  updates_->checkForUpdates();
  settle();
  EXPECT_EQ(http.requests().size(), 4u);
  EXPECT_EQ(relaunched, std::vector<fs::path>{program});
  EXPECT_TRUE(delegate_->terminationPending());
  std::ifstream replaced(program, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), newProgram);
  advance(2s);
  EXPECT_EQ(shell_.terminated, 1);
  reset();
  fs::remove_all(folder);
}

// Verify that a second quit while the first shutdown runs answers "later" and starts nothing,
// and that the application ends only after the shutdown finished.
TEST_F(ApplicationDelegateTest, SecondQuitAnswersLaterAndStartsNoSecondShutdown) {
  build();
  settle();
  model_->phase.set(HostAppPhase::ready);
  EXPECT_EQ(delegate_->shouldTerminate(), Reply::later);
  advance(500ms);
  EXPECT_EQ(shutdowns_, 1);
  EXPECT_EQ(shell_.terminated, 0) << "still shutting down";
  activeSession();
  EXPECT_EQ(delegate_->shouldTerminate(), Reply::later);
  delegate_->terminateWithoutAsking();
  EXPECT_EQ(shell_.alertsShown, 0);
  advance(2s);
  EXPECT_EQ(shutdowns_, 1);
  EXPECT_EQ(shell_.terminated, 1);
}

// Verify that a quit arriving while the quit alert is open (SIGTERM, or the menu's quit or the
// updater's relaunch asking again and answered in a second alert) starts the one shutdown, and
// the first alert's answer afterwards, either answer, starts no second one.
TEST_F(ApplicationDelegateTest, AQuitWhileTheQuitAlertIsOpenMakesTheOneShutdown) {
  for (const bool bySignal : {true, false}) {
    for (const bool answerEnd : {true, false}) {
      SCOPED_TRACE(std::string(bySignal ? "SIGTERM" : "a second quit") + (answerEnd ? ", then end" : ", then keep"));
      build();
      settle();
      activeSession();
      shell_ = FakeShell{};
      shutdowns_ = 0;
      shell_.whileAlertIsOpen = [this, bySignal, answerEnd] {
        shell_.whileAlertIsOpen = nullptr;
        if (bySignal) {
          delegate_->terminateWithoutAsking();
          shell_.alertAnswerEnd = answerEnd;
          return;
        }
        shell_.alertAnswerEnd = true;  // the second alert: end the connection
        EXPECT_EQ(delegate_->shouldTerminate(), Reply::later);
        shell_.alertAnswerEnd = answerEnd;
      };
      EXPECT_EQ(delegate_->shouldTerminate(), Reply::later) << "the running shutdown answers";
      EXPECT_TRUE(delegate_->terminationPending());
      advance(2s);
      EXPECT_EQ(shutdowns_, 1);
      EXPECT_EQ(shell_.terminated, 1);
      reset();
    }
  }
}

// Verify that the application becoming active again and again while start-up, and later a
// readiness run, waits for a slow service never aborts: the activations that come while one
// waits for start-up are folded into it, and a later one replaces the run in flight.
TEST_F(ApplicationDelegateTest, ActivationsWhileTheServiceIsSlowAreFoldedOrReplaceTheRun) {
  using host::testing::kConfigRoute;
  holdNext(kConfigRoute);
  build();
  delegate_->didFinishLaunching(false);
  ASSERT_TRUE(pumpUntil([&] { return cloud_.heldCount() == 1; })) << "start-up waits for the service";
  delegate_->didBecomeActive();
  executor_.runUntilIdle();
  delegate_->didBecomeActive();
  executor_.runUntilIdle();
  delegate_->didBecomeActive();
  releaseHeld();
  advance(1s);
  EXPECT_TRUE(model_->startupTask().done());
  EXPECT_EQ(requestCount(kConfigRoute), 2u) << "start-up's run and one run for the activations";
  EXPECT_TRUE(actions_->readinessTask().done());

  holdNext(kConfigRoute);
  delegate_->didBecomeActive();
  ASSERT_TRUE(pumpUntil([&] { return cloud_.heldCount() == 1; }));
  EXPECT_EQ(model_->phase.get(), HostAppPhase::checking);
  delegate_->didBecomeActive();
  ASSERT_TRUE(pumpUntil([&] { return requestCount(kConfigRoute) == 4u; }));
  releaseHeld();
  advance(1s);
  EXPECT_TRUE(actions_->readinessTask().done());
  EXPECT_FALSE(model_->doctorTask.get());
  EXPECT_NE(model_->phase.get(), HostAppPhase::checking);
}

// Verify that keeping the connection cancels the quit and a later quit asks again.
TEST_F(ApplicationDelegateTest, KeepingTheConnectionAsksAgainNextTime) {
  build();
  settle();
  activeSession();
  EXPECT_EQ(delegate_->shouldTerminate(), Reply::cancel);
  EXPECT_FALSE(delegate_->terminationPending());
  shell_.alertAnswerEnd = true;
  EXPECT_EQ(delegate_->shouldTerminate(), Reply::later);
  EXPECT_EQ(shell_.alertsShown, 2);
}

// Verify the launch: an interactive launch shows the dashboard at once, a login launch of an
// unpaired host once after start-up, of a paired one never; nothing while shutting down.
TEST_F(ApplicationDelegateTest, LaunchShowsTheDashboardUnlessALoginLaunchOfAPairedHost) {
  build();
  delegate_->didFinishLaunching(false);
  EXPECT_EQ(shell_.dashboardShown, 1) << "before start-up finished";
  settle();
  EXPECT_EQ(shell_.dashboardShown, 1);
  reset();

  shell_ = FakeShell{};
  build();
  delegate_->didFinishLaunching(true);
  EXPECT_EQ(shell_.dashboardShown, 0);
  settle();
  EXPECT_FALSE(model_->isPaired.get());
  EXPECT_EQ(shell_.dashboardShown, 1) << "unpaired: shown once start-up finished";
  reset();

  shell_ = FakeShell{};
  storeRegistration(3600);
  build();
  delegate_->didFinishLaunching(true);
  settle();
  EXPECT_TRUE(model_->isPaired.get());
  EXPECT_EQ(shell_.dashboardShown, 0);

  delegate_->reopen();
  EXPECT_EQ(shell_.dashboardShown, 1);
  model_->isShuttingDown.set(true);
  delegate_->showDashboard(true);
  EXPECT_EQ(shell_.dashboardShown, 1);
  EXPECT_FALSE(model_->showsPairingClaim.get()) << "nothing at all while shutting down";
}

// Verify that "iPadを追加" asks for the pairing claim before showing the dashboard.
TEST_F(ApplicationDelegateTest, AddingAPadAsksForTheClaim) {
  build();
  delegate_->showDashboard(true);
  EXPECT_TRUE(model_->showsPairingClaim.get());
  EXPECT_EQ(shell_.dashboardShown, 1);
}

}  // namespace
}  // namespace vesk::host::ui
