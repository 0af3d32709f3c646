#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/session/SessionConnectionHealth.h"
#include "Vesk_Desktop_Host/session/fake/FakeSessionCollaborators.h"
#include "Vesk_Desktop_Host/session/tests/SessionConnectionHealthInspection.h"
#include "core/runtime/Logger.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/webrtc/fake/FakePeerConnection.h"
#include "platform/webrtc/fake/FakePeerConnectionFactory.h"

namespace vesk::host::testing {
namespace {

using media::FusionSessionHealth;
using platform::webrtc::FakePeerConnection;
using platform::webrtc::PeerConnectionState;
using session::NetworkTransition;

// The session as connection health sees it: what it was asked to do, in order, as short texts.
class FakeHealthHost final : public SessionConnectionHealth::Host {
 public:
  bool sessionStopping() const override { return isStopping; }
  std::uint64_t sessionGeneration() const override { return generation; }
  std::weak_ptr<void> sessionLifetime() override { return alive; }
  const std::shared_ptr<platform::webrtc::PeerConnection>& sessionConnection() const override { return connection; }
  CaptureBridge* sessionCapture() const override { return bridge.get(); }
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> restartCapture() override { return bridge->restart(); }
  std::shared_ptr<SessionCloud> sessionCloud() const override { return api; }
  std::optional<runtime::Uuid> sessionID() const override { return id; }
  runtime::Task<SignalingStep<void>> sendOffer() override {
    calls.push_back("offer");
    co_return SignalingStep<void>();
  }
  void endSignalingLoop() override { calls.push_back("endSignalingLoop"); }
  void connectSignaling(platform::http::HttpRequest request) override { calls.push_back("connect " + request.url); }
  void reportSessionHealth(FusionSessionHealth value) override { health.push_back(value); }
  void connectionRecoveryRequested() override { calls.push_back("recovery"); }
  void startStatistics() override { calls.push_back("startStatistics"); }
  void stopStatistics() override { calls.push_back("stopStatistics"); }
  void releaseAllInputs() override { calls.push_back("releaseAllInputs"); }
  void sendKeyFrameNow() override { calls.push_back("keyFrame"); }
  runtime::Task<void> closeSession() override {
    calls.push_back("close");
    isStopping = true;
    co_return;
  }
  void retireTask(runtime::Task<void>& task) override {
    if (!task.valid()) return;
    task.cancel();
    if (!task.done()) retired.push_back(std::move(task));
    task = {};
  }

  bool isStopping = false;
  std::uint64_t generation = 1;
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  std::shared_ptr<platform::webrtc::PeerConnection> connection;
  std::unique_ptr<CaptureBridge> bridge;
  std::shared_ptr<SessionCloud> api;
  std::optional<runtime::Uuid> id;
  std::vector<std::string> calls;
  std::vector<FusionSessionHealth> health;
  std::vector<runtime::Task<void>> retired;
};

class ConnectionHealthTest : public ::testing::Test {
 protected:
  ConnectionHealthTest() {
    host.connection = factory->createPeerConnection({}, {}).value();
    host.api = cloud;
    host.id = runtime::Uuid::parse("6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B");
    host.bridge = captureFactory->makeBridge(factory->createVideoSource(false), nullptr);
  }
  ~ConnectionHealthTest() override {
    // The tasks' frames refer to the host: they go before it.
    health.reset();
    host.retired.clear();
  }

  FakePeerConnection& peer() const { return static_cast<FakePeerConnection&>(*host.connection); }
  // Sets the connection's own state, as the stack does before its event reaches the session.
  void setPeerState(PeerConnectionState state) {
    peer().raiseConnectionChange(state);
    executor.runUntilIdle();
  }
  // The connection's state event, as the session forwards it.
  void handle(PeerConnectionState state) {
    peer().raiseConnectionChange(state);
    health->handleConnectionState(state);
    executor.runUntilIdle();
  }
  std::vector<std::string> callsSince(std::size_t mark) const {
    return {host.calls.begin() + static_cast<std::ptrdiff_t>(mark), host.calls.end()};
  }
  SessionConnectionHealthInspection inspect() const { return SessionConnectionHealthInspection(*health); }
  // Ends the object's work, then gives the next case a new one, a new connection and a host
  // that has not been asked anything.
  void startOver() {
    health->endRecovery();
    executor.runUntilIdle();
    health = std::make_unique<SessionConnectionHealth>(executor, host, wakeObserver);
    host.retired.clear();
    host.connection = factory->createPeerConnection({}, {}).value();
    host.isStopping = false;
    host.calls.clear();
    host.health.clear();
    health->beginSession();
  }
  void advanceTo(runtime::Micros micros) {
    executor.advance(std::chrono::microseconds(micros - executor.clock().nowMicros()));
  }

  runtime::ManualExecutor executor;
  std::shared_ptr<platform::webrtc::FakePeerConnectionFactory> factory =
      std::make_shared<platform::webrtc::FakePeerConnectionFactory>(executor);
  std::shared_ptr<FakeSessionCloud> cloud = std::make_shared<FakeSessionCloud>(factory->log());
  std::shared_ptr<FakeCaptureBridgeFactory> captureFactory = std::make_shared<FakeCaptureBridgeFactory>(factory->log());
  std::shared_ptr<FakeWakeObserver> wakeObserver = std::make_shared<FakeWakeObserver>();
  std::shared_ptr<runtime::TestLogSink> logSink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scopedSink{logSink};
  FakeHealthHost host;
  std::unique_ptr<SessionConnectionHealth> health =
      std::make_unique<SessionConnectionHealth>(executor, host, wakeObserver);
};

TEST_F(ConnectionHealthTest, EachConnectionStateAsksTheSessionForItsOwnSteps) {
  // Verify what the session is asked to do for each state after the ones before it: statistics
  // begin on connected and end on failed or closed but go on through a disconnection, inputs are
  // let go whenever the tablet may not be heard, a recovery starts on a cut, and a key frame is
  // sent once the connection comes back after a cut of a connection that had been up.
  using S = PeerConnectionState;
  struct Step {
    S state;
    std::vector<std::string> calls;
    FusionSessionHealth health;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"up, cut, back",
       {{S::connecting, {}, FusionSessionHealth::recovering},
        {S::connected, {"startStatistics"}, FusionSessionHealth::connected},
        {S::disconnected, {"releaseAllInputs", "recovery"}, FusionSessionHealth::recovering},
        {S::connected, {"startStatistics", "keyFrame"}, FusionSessionHealth::connected},
        {S::connected, {"startStatistics"}, FusionSessionHealth::connected}}},
      {"failed, then closed",
       {{S::connected, {"startStatistics"}, FusionSessionHealth::connected},
        {S::failed, {"stopStatistics", "releaseAllInputs", "recovery"}, FusionSessionHealth::recovering},
        {S::closed, {"stopStatistics", "releaseAllInputs"}, FusionSessionHealth::degraded}}},
      {"a connection never up is owed no key frame",
       {{S::new_, {}, FusionSessionHealth::recovering},
        {S::failed, {"stopStatistics", "releaseAllInputs", "recovery"}, FusionSessionHealth::recovering},
        {S::connected, {"startStatistics"}, FusionSessionHealth::connected}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    // The recoveries wait for the service: only the state's own steps are taken.
    cloud->turnHold().setHeld(true);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const std::size_t mark = host.calls.size();
      handle(c.steps[i].state);
      EXPECT_EQ(callsSince(mark), c.steps[i].calls);
      ASSERT_FALSE(host.health.empty());
      EXPECT_EQ(host.health.back(), c.steps[i].health);
    }
    cloud->turnHold().setHeld(false);
    cloud->turnHold().releaseAll();
    executor.runUntilIdle();
  }
}

TEST_F(ConnectionHealthTest, TheRecoveryDeadlineClosesASessionStillDownTwentySecondsAfterTheFirstCut) {
  // Each step: at this many seconds since the start, a connection state handled, or the
  // connection's own state set without its event (none: nothing but time passes).
  using S = PeerConnectionState;
  struct Step {
    int atSeconds;
    std::optional<S> handled;
    std::optional<S> set = std::nullopt;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::optional<int> closedAtSeconds;
  } cases[] = {
      {"the first deadline stands", {{0, S::disconnected}, {10, S::failed}, {15, S::disconnected}}, 20},
      {"connected again ends it", {{0, S::failed}, {19, S::connected}}, std::nullopt},
      {"closed ends it", {{0, S::disconnected}, {5, S::closed}}, std::nullopt},
      {"a new deadline after connected", {{0, S::disconnected}, {5, S::connected}, {8, S::failed}}, 28},
      // The stack knows before its event arrives.
      {"connected by the deadline, its event on the way", {{0, S::disconnected}, {19, std::nullopt, S::connected}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    setPeerState(S::connected);
    const runtime::Micros start = executor.clock().nowMicros();
    const auto at = [&](int seconds) { advanceTo(start + seconds * runtime::Micros{1'000'000}); };
    const auto closes = [&] { return std::count(host.calls.begin(), host.calls.end(), "close"); };
    const auto closedBefore = closes();
    for (const Step& step : c.steps) {
      at(step.atSeconds);
      if (step.handled) handle(*step.handled);
      if (step.set) setPeerState(*step.set);
    }
    if (c.closedAtSeconds) {
      advanceTo(start + *c.closedAtSeconds * runtime::Micros{1'000'000} - 1);
      EXPECT_EQ(closes(), closedBefore);
      executor.advance(std::chrono::microseconds(1));
      EXPECT_EQ(closes(), closedBefore + 1);
    }
    executor.advance(std::chrono::seconds(60));
    EXPECT_EQ(closes(), closedBefore + (c.closedAtSeconds ? 1 : 0));
  }
}

TEST_F(ConnectionHealthTest, TheConnectionTimeOutClosesUnlessItsOwnConnectionIsConnected) {
  // Verify that the time-out is the armed connection's: a newer connection that is up does not
  // keep an older one's time-out from closing, a connection gone counts as down, a new arming
  // restarts the 20 s, and a connected state ends it.
  const auto closes = [&] { return std::count(host.calls.begin(), host.calls.end(), "close"); };
  health->armConnectionTimeout(host.connection);
  executor.advance(std::chrono::seconds(10));
  // Armed again: 20 s from now.
  health->armConnectionTimeout(host.connection);
  executor.advance(std::chrono::seconds(19));
  EXPECT_EQ(closes(), 0);
  executor.advance(std::chrono::seconds(1));
  EXPECT_EQ(closes(), 1);

  host.isStopping = false;
  auto other = factory->createPeerConnection({}, {}).value();
  other->close();
  health->armConnectionTimeout(other);
  // The current connection is up, the armed one is not.
  setPeerState(PeerConnectionState::connected);
  executor.advance(std::chrono::seconds(20));
  EXPECT_EQ(closes(), 2);

  host.isStopping = false;
  health->armConnectionTimeout(std::weak_ptr<platform::webrtc::PeerConnection>());
  executor.advance(std::chrono::seconds(20));
  EXPECT_EQ(closes(), 3);

  host.isStopping = false;
  health->armConnectionTimeout(host.connection);
  handle(PeerConnectionState::connected);
  EXPECT_FALSE(inspect().hasConnectionTimeoutTask());
  setPeerState(PeerConnectionState::disconnected);
  executor.advance(std::chrono::seconds(20));
  // The disconnection was not handled, so no deadline runs either.
  EXPECT_EQ(closes(), 3);
}

TEST_F(ConnectionHealthTest, AWakeChecksOnlyTheCaptureOfTheSessionItCameIn) {
  // Verify that the quarter-second check after a wake is dropped when the session it came in has
  // ended by then, whether it is stopping or another session has started, and that a wake
  // reaching an object whose session is gone does nothing.
  struct Case {
    const char* name;
    bool stopBefore;
    bool newSessionBefore;
    bool hostGone;
    bool checks;
  };
  const Case cases[] = {
      {"the session runs on", false, false, false, true},
      {"the session is stopping", true, false, false, false},
      {"another session started meanwhile", false, true, false, false},
      {"the session object is gone", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.isStopping = false;
    host.alive = std::make_shared<int>(0);
    health->installWorkspaceRecoveryObservers();
    ASSERT_TRUE(wakeObserver->observing());
    logSink->clear();
    const int restarts = captureFactory->restarts();
    if (c.hostGone) host.alive.reset();
    wakeObserver->fire("didWake");
    executor.advance(std::chrono::milliseconds(100));
    if (c.stopBefore) host.isStopping = true;
    if (c.newSessionBefore) ++host.generation;
    executor.advance(std::chrono::milliseconds(150));
    EXPECT_EQ(logSink->contains("media_recovery_requested reason=didWake"), c.checks);
    EXPECT_EQ(captureFactory->restarts(), restarts + (c.checks ? 1 : 0));
    executor.advance(std::chrono::seconds(1));
  }
  health->removeWorkspaceRecoveryObservers();
  EXPECT_FALSE(wakeObserver->observing());
}

TEST_F(ConnectionHealthTest, AMediaRecoveryEndsWhenItsCaptureWasReplaced) {
  // Verify that a recovery whose capture the session replaced during the wait between two
  // restarts neither restarts the new capture nor renegotiates: the new capture is not the one
  // that failed.
  captureFactory->queueRestartFailure(ScreenCaptureFailure{"dev.vesk.capture", 2});
  health->requestMediaRecovery("pad_media_resume", std::nullopt, 0);
  executor.runUntilIdle();
  ASSERT_EQ(captureFactory->restarts(), 1);
  ASSERT_TRUE(inspect().hasCaptureRecoveryTask());
  // The old bridge is kept, so that a recovery that used it would show as a restart.
  std::unique_ptr<CaptureBridge> old = std::move(host.bridge);
  host.bridge = captureFactory->makeBridge(factory->createVideoSource(false), nullptr);
  executor.advance(std::chrono::seconds(1));
  EXPECT_EQ(captureFactory->restarts(), 1);
  EXPECT_EQ(peer().restartIceCount(), 0);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_FALSE(inspect().hasCaptureRecoveryTask());
}

TEST_F(ConnectionHealthTest, ASignalingSocketThatCannotBeFormedIsRetriedUntilTheRecoveryGivesUp) {
  // Verify that a reconnection whose request cannot be formed ends the loop in use and asks for
  // the retry timer's recovery instead of connecting, and that these retries end in closing the
  // connection rather than going on.
  cloud->failWebSocketRequests(true);
  health->beginSession();
  health->noteFirstSignalingSocket();
  health->requestConnectionRecovery(NetworkTransition::retryTimerFired());
  executor.runUntilIdle();
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"recovery", "endSignalingLoop", "recovery", "endSignalingLoop", "recovery"}));
  EXPECT_TRUE(peer().closed());

  // A request that can be formed opens the socket the recovery asked for.
  cloud->failWebSocketRequests(false);
  host.calls.clear();
  health->beginSession();
  health->requestConnectionRecovery(NetworkTransition::retryTimerFired());
  executor.runUntilIdle();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"recovery", "endSignalingLoop",
                                                  "connect ws://127.0.0.1:8443/v1/sessions/"
                                                  "6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B/ws"}));
}

}  // namespace
}  // namespace vesk::host::testing
