/*
 * Runs the host's shutdown sequence against a scripted session driver and checks the order and
 * timing of its steps, with and without an active session. The driver logs each call with its
 * virtual time in milliseconds, so a whole sequence can be compared as a list of strings. The
 * fixture begins with a paired, ready model whose process activities are already held. A test
 * starts the sequence, which first runs only what is ready at that instant, and then advances the
 * clock to let the stops finish.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/model/HostAppShutdown.h"
#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"
#include "Vesk_Desktop_Host/model/tests/ScriptedSessionDriver.h"
#include "platform/system/FakeNetworkPathMonitor.h"
#include "platform/system/FakeSystemEventSource.h"
#include "platform/system/RecordingProcessActivityClient.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedSessionDriver;

// Must stay a well-formed UUID, because the parse result is dereferenced without a check.
const char* const kSessionText = "0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36";

// A paired, ready model with the session coordinator, the re-arming observer and the activity
// controller around it, as the application assembles them.
class AppShutdownTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    // Stored before the model starts, so that start-up finds the registration and the model comes
    // up paired; the access token is valid for an hour.
    storeRegistration(3600);
    HostAppModel& model = startModel();
    ASSERT_TRUE(model.isPaired.get());
    invitations_ = std::make_unique<HostInvitationTask>(executor_);
    coordinator_ = HostSessionCoordinator::make(model, executor_, driver_, *invitations_,
                                                [this] { return static_cast<double>(unixNow()); });
    coordinator_->install();
    auto path = std::make_unique<platform::system::FakeNetworkPathMonitor>();
    recovery_ = HostPresenceRecoveryObserver::make(executor_, events_, std::move(path));
    recovery_->start([](bool) {}, [](HostAppModel::Trigger) {});
    // Lets the coordinator have the activities recomputed through the fixture when it asks for it.
    coordinator_->refreshProcessActivities = [this] { refresh(); };
    model.phase.set(HostAppPhase::ready);
    // Takes the activities for the paired, idle state, which the first test expects to be held
    // before shutdown.
    refresh();
    sequence_ = std::make_unique<HostAppShutdown>(
        HostAppShutdown{model, *invitations_, *recovery_, *coordinator_, driver_, &activities_});
  }
  void TearDown() override {
    // The handle to the sequence is let go before the coordinator, observer and invitation holder
    // that the sequence works with.
    shutdown_ = {};
    coordinator_.reset();
    recovery_.reset();
    invitations_.reset();
    ModelFixture::TearDown();
  }

  void refresh() {
    // Once shutdown has begun the sequence ends the activities itself; a late refresh from the
    // coordinator must not take them again.
    if (model_->isShuttingDown.get()) return;
    activities_.updateActivities(true, model_->isPaired.get(), model_->sessionsEnabled.get(), model_->hasActiveSession());
  }
  void startSession() {
    // Goes through the invitation holder, which accepts one operation at a time, so a true result
    // also shows that it was free.
    ASSERT_TRUE(invitations_->run(coordinator_->acceptInvitation(*runtime::Uuid::parse(kSessionText), "PAD-1",
                                                                  std::nullopt, std::nullopt)));
    settle();
    ASSERT_TRUE(model_->hasActiveSession());
    driver_.onConnectionState(HostConnectionState::connected);
    settle();
    // Drops the calls made while the session started, so that the shutdown's calls begin at index
    // 0.
    driver_.calls.clear();
  }
  void beginShutdown() {
    shutdown_ = TaskHandle::start(sequence_->run(), executor_);
    // Settling does not move the clock, so waits on a timer, such as the driver's stop, are still
    // pending on return.
    settle();
  }

  ScriptedSessionDriver driver_{executor_};
  platform::system::FakeSystemEventSource events_;
  platform::system::RecordingProcessActivityClient client_;
  HostProcessActivityController activities_{client_};
  std::unique_ptr<HostInvitationTask> invitations_;
  std::shared_ptr<HostSessionCoordinator> coordinator_;
  std::shared_ptr<HostPresenceRecoveryObserver> recovery_;
  std::unique_ptr<HostAppShutdown> sequence_;
  TaskHandle shutdown_;
};

// Verify that without a session the sequence still waits for the session object's stop, then
// ends every process activity; the standby ends at the start.
TEST_F(AppShutdownTest, WithoutASessionWaitsForTheStopAndEndsActivities) {
  ASSERT_TRUE(activities_.holdsStandby());
  ASSERT_TRUE(activities_.holdsSessionActivity());
  // Microseconds are turned into the milliseconds that the driver puts after the @ in its log.
  const std::int64_t before = executor_.nowMicros() / 1000;
  beginShutdown();
  EXPECT_TRUE(model_->isShuttingDown.get());
  EXPECT_TRUE(recovery_->isStopped());
  // Start-up may already have finished, in which case there is nothing left to cancel.
  EXPECT_TRUE(model_->startupTask().isCancelled() || model_->startupTask().done());
  EXPECT_TRUE(model_->updatePolicyTask().isCancelled());
  EXPECT_FALSE(activities_.holdsStandby()) << "standby ends as termination begins";
  EXPECT_TRUE(activities_.holdsSessionActivity()) << "the class's activity stays until the end";
  ASSERT_EQ(driver_.calls, (std::vector<std::string>{"systemAudio=off@" + std::to_string(before),
                                                      "stop@" + std::to_string(before)}));
  EXPECT_FALSE(shutdown_.done()) << "the stop takes 10 ms";
  advance(10ms);
  EXPECT_TRUE(shutdown_.done());
  EXPECT_TRUE(client_.held().empty());
}

// Verify that during a session system audio goes off before the connection is ended, that the
// tablet is told (user's disconnect), and that the sequence ends only after the teardown and the
// session object's stop; process activities end last.
TEST_F(AppShutdownTest, DuringASessionAudioGoesFirstAndTheTeardownIsAwaited) {
  startSession();
  ASSERT_EQ(activities_.activityClass(), session::HostProcessActivity::activeSession);
  const std::int64_t before = executor_.nowMicros() / 1000;
  beginShutdown();
  // Asserted, not expected, because the next lines index the first two calls.
  ASSERT_GE(driver_.calls.size(), 2u);
  EXPECT_EQ(driver_.calls[0], "systemAudio=off@" + std::to_string(before));
  EXPECT_EQ(driver_.calls[1], "disconnectByHost@" + std::to_string(before));
  // The teardown calls stop 150 ms after shutdown began, and that stop takes 10 ms, so the
  // sequence cannot be done yet.
  advance(150ms);
  EXPECT_FALSE(shutdown_.done()) << "the teardown's stop is still running";
  EXPECT_EQ(activities_.activityClass(), session::HostProcessActivity::activeSession);
  // The first step ends the teardown's stop, after which the sequence makes its own; the second
  // step ends that one. If shutdown began at 1000 ms, the stops are logged at 1150 and 1160 and
  // the sequence is done by 1170.
  advance(10ms);
  advance(10ms);
  EXPECT_TRUE(shutdown_.done());
  EXPECT_EQ(driver_.calls, (std::vector<std::string>{"systemAudio=off@" + std::to_string(before),
                                                      "disconnectByHost@" + std::to_string(before),
                                                      "stop@" + std::to_string(before + 150),
                                                      "stop@" + std::to_string(before + 160)}));
  EXPECT_FALSE(model_->hasActiveSession());
  EXPECT_TRUE(client_.held().empty());
  EXPECT_EQ(activities_.activityClass(), session::HostProcessActivity::inactive);
}

}  // namespace
}  // namespace vesk::host
