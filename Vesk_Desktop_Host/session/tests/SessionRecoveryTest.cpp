#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"
#include "platform/webrtc/fake/FakeMedia.h"

namespace vesk::host::testing {
namespace {

using platform::webrtc::IceConnectionState;

// A report whose selected pair runs between candidates of the given types.
platform::webrtc::StatsReport routeReport(double timestampMicros, const std::string& localType,
                                          std::optional<double> rttSeconds = 0.025) {
  using platform::webrtc::StatsObject;
  using platform::webrtc::StatsValue;
  StatsObject pair{"P", "candidate-pair",
                   {{"localCandidateId", StatsValue(std::string("L"))},
                    {"remoteCandidateId", StatsValue(std::string("R"))}}};
  if (rttSeconds) pair.members.emplace_back("currentRoundTripTime", StatsValue(*rttSeconds));
  return {timestampMicros,
          {StatsObject{"T", "transport", {{"selectedCandidatePairId", StatsValue(std::string("P"))}}}, pair,
           StatsObject{"L", "local-candidate", {{"candidateType", StatsValue(localType)}}},
           StatsObject{"R", "remote-candidate", {{"candidateType", StatsValue(std::string("host"))}}}}};
}

class RecoveryTest : public SessionTest {
 protected:
  // A connected session, so that the connection time-out does not end it.
  void SetUp() override {
    ASSERT_TRUE(startSession().ok());
    peer()->raiseConnectionChange(PeerConnectionState::connected);
    executor.runUntilIdle();
    reported.clear();
  }

  // The session health of each adaptive-fusion decision logged since `mark` log texts; a decision
  // is logged whenever the health it was made with changes.
  std::vector<std::string> healthSince(std::size_t mark) const {
    const auto texts = logSink->texts("AdaptiveFusionShadow");
    std::vector<std::string> health;
    for (std::size_t i = mark; i < texts.size(); ++i) {
      const auto at = texts[i].find(" health=");
      if (at == std::string::npos) continue;
      const auto begin = at + 8;
      health.push_back(texts[i].substr(begin, texts[i].find(' ', begin) - begin));
    }
    return health;
  }
  std::size_t healthMark() const { return logSink->texts("AdaptiveFusionShadow").size(); }
};

TEST_F(RecoveryTest, TURNRefreshEvery2700SecondsInstallsServersAndOffers) {
  pushReady(padKey->publicKeyJWK());
  cloud->queueTURN(std::vector<platform::webrtc::IceServer>{});
  executor.advance(std::chrono::seconds(2699));
  EXPECT_EQ(cloud->turnRequests(), 0);
  executor.advance(std::chrono::seconds(1));
  EXPECT_EQ(cloud->turnRequests(), 1);
  // An empty list is applied as it is.
  EXPECT_TRUE(peer()->configuration().iceServers.empty());
  EXPECT_EQ(peer()->restartIceCount(), 1);
  EXPECT_EQ(signaling->sentDescriptions().size(), 2u);
  executor.advance(std::chrono::seconds(2700));
  EXPECT_EQ(cloud->turnRequests(), 2);
  EXPECT_EQ(peer()->configuration().iceServers, FakeSessionCloud::defaultServers());
}

TEST_F(RecoveryTest, FailingTURNRefreshRetriesOnTheSchedule) {
  for (int i = 0; i < 6; ++i) cloud->queueTURN(runtime::fail(std::string("http_503")));
  executor.advance(std::chrono::seconds(2700));
  EXPECT_EQ(cloud->turnRequests(), 1);
  const std::vector<int> delays = {5, 15, 30, 60, 60};
  for (std::size_t i = 0; i < delays.size(); ++i) {
    SCOPED_TRACE(i);
    executor.advance(std::chrono::seconds(delays[i] - 1));
    EXPECT_EQ(cloud->turnRequests(), static_cast<int>(i + 1));
    executor.advance(std::chrono::seconds(1));
    EXPECT_EQ(cloud->turnRequests(), static_cast<int>(i + 2));
  }
  EXPECT_EQ(inspect(session).turnRefreshFailureCount(), 6);
  // The first success goes back to 2700 s.
  executor.advance(std::chrono::seconds(60));
  EXPECT_EQ(inspect(session).turnRefreshFailureCount(), 0);
  executor.advance(std::chrono::seconds(2699));
  EXPECT_EQ(cloud->turnRequests(), 7);
  executor.advance(std::chrono::seconds(1));
  EXPECT_EQ(cloud->turnRequests(), 8);
}

TEST_F(RecoveryTest, TURNRefreshStoppedMidRequestEndsWithoutActing) {
  cloud->turnHold().setHeld(true);
  executor.advance(std::chrono::seconds(2700));
  ASSERT_EQ(cloud->turnHold().waiting(), 1u);
  const auto connection = peer();
  run(session->stop());
  cloud->turnHold().releaseAll();
  executor.runUntilIdle();
  EXPECT_TRUE(log->entriesStartingWith("setConfiguration").empty());
  EXPECT_FALSE(inspect(session).hasTURNRefreshTask());
  EXPECT_EQ(inspect(session).turnRefreshFailureCount(), 0);
  executor.advance(std::chrono::hours(3));
  EXPECT_EQ(cloud->turnRequests(), 1);
}

TEST_F(RecoveryTest, RecoveryCancelledByStopDoesNotReopenSignaling) {
  // A failed connection asks for a TURN refresh and a signaling reconnection; the stop comes
  // while the refresh waits for the service.
  cloud->turnHold().setHeld(true);
  peer()->raiseConnectionChange(PeerConnectionState::failed);
  executor.runUntilIdle();
  ASSERT_EQ(cloud->turnHold().waiting(), 1u);
  run(session->stop());
  cloud->turnHold().releaseAll();
  executor.runUntilIdle();
  executor.advance(std::chrono::hours(1));
  EXPECT_EQ(signaling->connectRequests().size(), 1u);
  EXPECT_TRUE(log->entriesStartingWith("setConfiguration").empty());
  EXPECT_EQ(cloud->turnRequests(), 1);
  EXPECT_FALSE(inspect(session).hasSignalingTask());
  // The state report of the failure reached the owner; the stop it was part of did not report.
  EXPECT_EQ(reported, std::vector<PeerConnectionState>{PeerConnectionState::failed});
}

TEST_F(RecoveryTest, DisconnectedThenConnectedCancelsTheDeadline) {
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.runUntilIdle();
  peer()->raiseConnectionChange(PeerConnectionState::disconnected);
  executor.runUntilIdle();
  EXPECT_TRUE(inspect(session).hasRecoveryDeadlineTask());
  executor.advance(std::chrono::seconds(10));
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.runUntilIdle();
  EXPECT_FALSE(inspect(session).hasRecoveryDeadlineTask());
  EXPECT_EQ(inspect(session).recovery().restartAttempts(), 0);
  executor.advance(std::chrono::seconds(30));
  EXPECT_TRUE(inspect(session).connection());
  EXPECT_EQ(reported, (std::vector<PeerConnectionState>{PeerConnectionState::connected,
                                                        PeerConnectionState::disconnected,
                                                        PeerConnectionState::connected}));
}

TEST_F(RecoveryTest, StillDownAfterTwentySecondsIsStopped) {
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.runUntilIdle();
  peer()->raiseConnectionChange(PeerConnectionState::disconnected);
  executor.advance(std::chrono::seconds(5));
  peer()->raiseConnectionChange(PeerConnectionState::failed);
  executor.advance(std::chrono::seconds(14));
  EXPECT_TRUE(inspect(session).connection());
  executor.advance(std::chrono::seconds(1));
  EXPECT_FALSE(inspect(session).connection());
  EXPECT_EQ(reported.back(), PeerConnectionState::closed);
}

TEST_F(RecoveryTest, ThirdIceFailureClosesTheConnection) {
  for (int i = 0; i < 3; ++i) {
    peer()->raiseConnectionChange(PeerConnectionState::failed);
    executor.runUntilIdle();
  }
  EXPECT_TRUE(peer()->closed());
}

TEST_F(RecoveryTest, EventsOfAnotherConnectionAreIgnored) {
  const auto old = peer();
  run(session->stop());
  ASSERT_TRUE(startSession().ok());
  reported.clear();
  old->raiseConnectionChange(PeerConnectionState::failed);
  executor.runUntilIdle();
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(cloud->turnRequests(), 0);
}

TEST_F(RecoveryTest, RoutesAreReportedOncePerChangeWithTelemetry) {
  // Two ICE restarts spent: a route report gives them back.
  peer()->raiseConnectionChange(PeerConnectionState::disconnected);
  executor.runUntilIdle();
  ASSERT_EQ(inspect(session).recovery().restartAttempts(), 1);
  peer()->queueStatsReport(routeReport(2'000'000, "host"));
  peer()->queueStatsReport(routeReport(4'000'000, "host"));
  peer()->queueStatsReport(routeReport(6'000'000, "relay", std::nullopt));
  executor.advance(std::chrono::seconds(2));
  ASSERT_EQ(cloud->telemetry().size(), 1u);
  EXPECT_EQ(cloud->telemetry()[0], (TelemetryEvent{"connection_route_selected", "p2p", 25}));
  EXPECT_EQ(inspect(session).recovery().route(), session::ConnectionRoute::direct);
  EXPECT_EQ(inspect(session).recovery().restartAttempts(), 0);
  executor.advance(std::chrono::seconds(2));
  EXPECT_EQ(cloud->telemetry().size(), 1u);
  executor.advance(std::chrono::seconds(2));
  ASSERT_EQ(cloud->telemetry().size(), 2u);
  EXPECT_EQ(cloud->telemetry()[1], (TelemetryEvent{"connection_route_selected", "turn", 0}));
  EXPECT_EQ(inspect(session).recovery().route(), session::ConnectionRoute::turnUDP);
  EXPECT_EQ(inspect(session).lastReportedRoute(), platform::webrtc::WebRTCSessionStats::Route::turn);
}

TEST_F(RecoveryTest, EveryNewSessionReportsItsFirstRouteAgain) {
  peer()->queueStatsReport(routeReport(2'000'000, "host"));
  executor.advance(std::chrono::seconds(2));
  run(session->stop());
  EXPECT_FALSE(inspect(session).sampling());
  ASSERT_TRUE(startSession().ok());
  peer()->queueStatsReport(routeReport(2'000'000, "host"));
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.runUntilIdle();
  EXPECT_EQ(cloud->telemetry().size(), 2u);
}

TEST_F(RecoveryTest, FailedAndClosedStopStatisticsAndReleaseInputWhileDisconnectedSamples) {
  const struct {
    PeerConnectionState state;
    bool samples;
    bool recovers;
  } cases[] = {{PeerConnectionState::disconnected, true, true},
               {PeerConnectionState::failed, false, true},
               {PeerConnectionState::closed, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    peer()->raiseConnectionChange(PeerConnectionState::connected);
    executor.runUntilIdle();
    ASSERT_TRUE(inspect(session).sampling());
    const auto releases = log->entriesStartingWith("receiver.releaseAllInputs").size();
    const auto turnRequests = cloud->turnRequests();
    peer()->raiseConnectionChange(c.state);
    executor.runUntilIdle();
    EXPECT_EQ(inspect(session).sampling(), c.samples);
    EXPECT_EQ(log->entriesStartingWith("receiver.releaseAllInputs").size(), releases + 1);
    EXPECT_EQ(cloud->turnRequests() > turnRequests, c.recovers);
    EXPECT_EQ(inspect(session).hasRecoveryDeadlineTask(), c.recovers);
  }
}

TEST_F(RecoveryTest, ThirdDisconnectionOnlyReconnectsSignaling) {
  pushReady(padKey->publicKeyJWK());
  for (int i = 0; i < 3; ++i) {
    peer()->raiseConnectionChange(PeerConnectionState::disconnected);
    executor.runUntilIdle();
  }
  EXPECT_EQ(cloud->turnRequests(), 2);
  EXPECT_EQ(peer()->restartIceCount(), 2);
  EXPECT_EQ(signaling->connectRequests().size(), 2u);
  EXPECT_FALSE(peer()->closed());
}

TEST_F(RecoveryTest, ReplacedRecoveryStillRunsItsRemainingStepsButNeverReplacesANewerSocket) {
  // A failed connection's recovery (TURN refresh, then a signaling reconnection) waits for the
  // service when a newer request replaces it; the older recovery's remaining steps still run.
  struct Case {
    const char* name;
    session::NetworkTransition newer;
    // The service's reply comes after the newer request (a request in flight is not always cut
    // short) rather than the wait ending at once.
    bool replyArrives;
    std::size_t sockets;   // reconnections in all
    std::int64_t failures; // the refresh failures counted
  };
  const Case cases[] = {
      // The newer recovery's socket stands; the reply is installed, so no retry follows.
      {"reply after the newer reconnection", session::NetworkTransition::retryTimerFired(), true, 1, 0},
      // The older recovery reconnects before the newer one, which then replaces its socket.
      {"wait cut short", session::NetworkTransition::retryTimerFired(), false, 2, 1},
      // The newer recovery opens no socket: the older one's reconnection is the only one.
      {"newer recovery only restarts ICE", session::NetworkTransition::pathChanged(), true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer()->raiseConnectionChange(PeerConnectionState::connected);
    executor.runUntilIdle();
    cloud->turnHold().setHeld(true);
    cloud->turnHold().setIgnoresCancellation(c.replyArrives);
    peer()->raiseConnectionChange(PeerConnectionState::failed);
    executor.runUntilIdle();
    ASSERT_EQ(cloud->turnHold().waiting(), 1u);
    const auto connectsBefore = signaling->connectRequests().size();
    const auto installsBefore = log->entriesStartingWith("setConfiguration").size();
    session->requestConnectionRecovery(c.newer);
    executor.runUntilIdle();
    cloud->turnHold().releaseAll();
    executor.runUntilIdle();
    EXPECT_EQ(signaling->connectRequests().size(), connectsBefore + c.sockets);
    EXPECT_TRUE(inspect(session).hasSignalingTask());
    EXPECT_TRUE(signaling->receiveWaiting());
    EXPECT_EQ(inspect(session).turnRefreshFailureCount(), c.failures);
    // Connected again, so that the recovery deadline does not end the session.
    peer()->raiseConnectionChange(PeerConnectionState::connected);
    executor.runUntilIdle();
    if (c.replyArrives) {
      EXPECT_GT(log->entriesStartingWith("setConfiguration").size(), installsBefore);
      // The credentials that arrived are in place: no second request, ICE restart and offer.
      const int turnRequests = cloud->turnRequests();
      const int restarts = peer()->restartIceCount();
      const auto offers = signaling->sentDescriptions().size();
      executor.advance(std::chrono::seconds(60));
      EXPECT_EQ(cloud->turnRequests(), turnRequests);
      EXPECT_EQ(peer()->restartIceCount(), restarts);
      EXPECT_EQ(signaling->sentDescriptions().size(), offers);
    }
    cloud->turnHold().setIgnoresCancellation(false);
    executor.advance(std::chrono::seconds(60));
  }
}

TEST_F(RecoveryTest, TwoRecoveriesWaitingForTheServiceEndWithTheNewerCredentialsAndSocket) {
  // Verify that when the connection degrades again while its recovery still waits for the
  // service, so that two recoveries wait for relay credentials, whichever reply comes first the
  // newer recovery's credentials (and its ICE restart or socket) are the ones left in place: an
  // older reply that comes after the newer one was installed installs nothing and sends nothing.
  struct Case {
    const char* name;
    PeerConnectionState state;  // failed: refresh and reconnect; disconnected: refresh and ICE restart
    bool newerReplyFirst;
    std::size_t installs;  // credentials installed in all
    std::size_t offers;    // ICE-restart offers in all
    std::size_t sockets;   // reconnections in all
  };
  const Case cases[] = {
      {"failed, newer reply first", PeerConnectionState::failed, true, 1, 0, 1},
      // Each reply is the newest there is when it comes: both are acted on, the newer last.
      {"failed, older reply first", PeerConnectionState::failed, false, 2, 0, 2},
      {"disconnected, newer reply first", PeerConnectionState::disconnected, true, 1, 1, 0},
      {"disconnected, older reply first", PeerConnectionState::disconnected, false, 2, 2, 0},
  };
  const std::vector<platform::webrtc::IceServer> olderServers{{{"turn:127.0.0.1:3001"}, "older", "a"}};
  const std::vector<platform::webrtc::IceServer> newerServers{{{"turn:127.0.0.1:3002"}, "newer", "b"}};
  pushReady(padKey->publicKeyJWK());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer()->raiseConnectionChange(PeerConnectionState::connected);
    executor.runUntilIdle();
    cloud->turnHold().setHeld(true);
    // A request whose task a newer recovery cancelled may still be answered.
    cloud->turnHold().setIgnoresCancellation(true);
    cloud->queueTURN(olderServers);
    cloud->queueTURN(newerServers);
    const auto installsBefore = log->entriesStartingWith("setConfiguration").size();
    const auto offersBefore = signaling->sentDescriptions().size();
    const auto connectsBefore = signaling->connectRequests().size();
    peer()->raiseConnectionChange(c.state);
    executor.runUntilIdle();
    peer()->raiseConnectionChange(c.state);
    executor.runUntilIdle();
    ASSERT_EQ(cloud->turnHold().waiting(), 2u);
    if (c.newerReplyFirst) {
      cloud->turnHold().releaseOne(1);
      executor.runUntilIdle();
    }
    cloud->turnHold().releaseAll();
    executor.runUntilIdle();
    EXPECT_EQ(peer()->configuration().iceServers, newerServers);
    EXPECT_EQ(log->entriesStartingWith("setConfiguration").size(), installsBefore + c.installs);
    EXPECT_EQ(signaling->sentDescriptions().size(), offersBefore + c.offers);
    EXPECT_EQ(signaling->connectRequests().size(), connectsBefore + c.sockets);
    EXPECT_TRUE(signaling->receiveWaiting());
    EXPECT_EQ(inspect(session).turnRefreshFailureCount(), 0);
    cloud->turnHold().setIgnoresCancellation(false);
  }
  EXPECT_FALSE(peer()->closed());
}

TEST_F(RecoveryTest, ConnectedAt19SecondsAfterADisconnectKeepsTheSession) {
  peer()->raiseConnectionChange(PeerConnectionState::disconnected);
  executor.advance(std::chrono::seconds(19));
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.advance(std::chrono::seconds(30));
  EXPECT_TRUE(inspect(session).connection());
  // A later disconnection gets a full 20 s of its own.
  peer()->raiseConnectionChange(PeerConnectionState::disconnected);
  executor.advance(std::chrono::seconds(19));
  EXPECT_TRUE(inspect(session).connection());
  executor.advance(std::chrono::seconds(1));
  EXPECT_FALSE(inspect(session).connection());
}

TEST_F(RecoveryTest, TURNRefreshWithoutAPeerConnectionCountsAsAFailure) {
  run(session->stop());
  // A fresh object that never ran a session: no peer connection, not stopping.
  WebRTCHostSessionDependencies dependencies;
  dependencies.executor = &executor;
  dependencies.factory = factory;
  dependencies.signaling = signaling;
  dependencies.receiver = std::make_shared<FakeControlReceiver>(log);
  dependencies.captureFactory = capture;
  dependencies.displaySizing = displaySizing;
  dependencies.pathObserver = pathObserver;
  dependencies.crypto = crypto;
  dependencies.systemAudioCapture = std::make_unique<FakeSystemAudioCapture>();
  auto fresh = WebRTCHostSession::make(std::move(dependencies));
  fresh->scheduleTURNRefresh(10);
  executor.advance(std::chrono::seconds(10));
  EXPECT_EQ(inspect(fresh).turnRefreshFailureCount(), 1);
  executor.advance(std::chrono::seconds(5));
  EXPECT_EQ(inspect(fresh).turnRefreshFailureCount(), 2);
  EXPECT_EQ(cloud->turnRequests(), 0);
  // Scheduling twice leaves only the later one.
  fresh->scheduleTURNRefresh(100);
  fresh->scheduleTURNRefresh(200);
  executor.advance(std::chrono::seconds(199));
  EXPECT_EQ(inspect(fresh).turnRefreshFailureCount(), 2);
  executor.advance(std::chrono::seconds(1));
  EXPECT_EQ(inspect(fresh).turnRefreshFailureCount(), 3);
}

TEST_F(RecoveryTest, ConnectionStatesReportTheSessionHealthToAdaptiveFusion) {
  // Verify that adaptive fusion hears the health of each connection state: connected by itself
  // (no statistics sample has shown media yet), degraded for failed and closed, recovering for a
  // disconnection, a new connection attempt and every recovery request (which is why a failure
  // ends up recovering).
  struct Case {
    PeerConnectionState state;
    std::vector<std::string> health;
  };
  const std::vector<Case> cases = {
      {PeerConnectionState::disconnected, {"recovering"}},
      {PeerConnectionState::connected, {"connected"}},
      {PeerConnectionState::failed, {"degraded", "recovering"}},
      {PeerConnectionState::connecting, {}},  // still recovering: the same decision
      {PeerConnectionState::connected, {"connected"}},
      {PeerConnectionState::new_, {"recovering"}},
      {PeerConnectionState::closed, {"degraded"}},
  };
  ASSERT_NE(inspect(session).adaptiveFusionLifecycleGeneration(), 0u);
  EXPECT_EQ(healthSince(0).back(), "connected") << "the set-up connected the session";
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    const std::size_t mark = healthMark();
    peer()->raiseConnectionChange(c.state);
    executor.runUntilIdle();
    EXPECT_EQ(healthSince(mark), c.health);
  }
}

TEST_F(RecoveryTest, IceConnectionStatesReportTheSessionHealthOfTheirOwnConnection) {
  // Verify the health by ICE state, each report made for the adaptive-fusion run of its moment,
  // and that another peer connection's ICE states change nothing.
  struct Case {
    IceConnectionState state;
    const char* health;
  };
  const Case cases[] = {
      {IceConnectionState::checking, "recovering"}, {IceConnectionState::completed, "connected"},
      {IceConnectionState::failed, "degraded"},     {IceConnectionState::new_, "recovering"},
      {IceConnectionState::connected, "connected"}, {IceConnectionState::closed, "degraded"},
      {IceConnectionState::disconnected, "recovering"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.health);
    const std::size_t mark = healthMark();
    peer()->raiseIceConnectionChange(c.state);
    executor.runUntilIdle();
    EXPECT_EQ(healthSince(mark), std::vector<std::string>{c.health});
  }

  const auto old = peer();
  run(session->stop());
  ASSERT_TRUE(startSession().ok());
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.runUntilIdle();
  const std::size_t mark = healthMark();
  old->raiseIceConnectionChange(IceConnectionState::failed);
  executor.runUntilIdle();
  EXPECT_EQ(healthSince(mark), std::vector<std::string>{});
}

TEST_F(RecoveryTest, AWakeChecksTheCaptureAQuarterSecondLater) {
  // Verify that a wake asks for media recovery with the event's name 250 ms later, that a burst
  // of wakes is one check after the last of them, and that the observation is the session's:
  // installed by start, removed by stop.
  ASSERT_TRUE(wakeObserver->observing());
  const int restarts = capture->restarts();
  ASSERT_TRUE(wakeObserver->fire("didWake"));
  executor.advance(std::chrono::milliseconds(249));
  EXPECT_FALSE(logSink->contains("media_recovery_requested"));
  executor.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(logSink->contains("media_recovery_requested reason=didWake"));
  EXPECT_EQ(capture->restarts(), restarts + 1);

  logSink->clear();
  wakeObserver->fire("didWake");
  executor.advance(std::chrono::milliseconds(200));
  wakeObserver->fire("sessionDidBecomeActive");
  executor.advance(std::chrono::milliseconds(249));
  EXPECT_FALSE(logSink->contains("media_recovery_requested"));
  executor.advance(std::chrono::seconds(5));
  const auto texts = logSink->texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("media_recovery_requested"); }),
            1);
  EXPECT_TRUE(logSink->contains("media_recovery_requested reason=sessionDidBecomeActive"));

  // A wake just before a stop, or while stopping, checks nothing; a stopped session listens no more.
  logSink->clear();
  wakeObserver->fire("didWake");
  run(session->stop());
  EXPECT_FALSE(wakeObserver->observing());
  executor.advance(std::chrono::seconds(1));
  EXPECT_FALSE(logSink->contains("media_recovery_requested"));
  ASSERT_TRUE(startSession().ok());
  EXPECT_TRUE(wakeObserver->observing());
}

TEST_F(RecoveryTest, ASessionRunsOnWithoutWakeEvents) {
  // Verify that a machine without the wake facility still starts its sessions and says why
  // wakes go unnoticed.
  run(session->stop());
  wakeObserver->failStartWith("no system bus");
  ASSERT_TRUE(startSession().ok());
  EXPECT_TRUE(logSink->contains("media_wake_events_unavailable reason=\"no system bus"));
  EXPECT_FALSE(wakeObserver->observing());
}

TEST_F(RecoveryTest, PathChangeRestartsIce) {
  pushReady(padKey->publicKeyJWK());
  pathObserver->fire();
  executor.runUntilIdle();
  EXPECT_EQ(cloud->turnRequests(), 1);
  EXPECT_EQ(peer()->restartIceCount(), 1);
  EXPECT_EQ(signaling->sentDescriptions().size(), 2u);
}

TEST_F(SessionTest, VerifyThatVideoResumesWithAKeyFrameWhenTheConnectionComesBackAfterACut) {
  // Each step: a state of the connection and the key frames asked for once it is handled.
  // An empty step ends the session and starts the next one.
  using S = PeerConnectionState;
  struct Step {
    std::optional<S> state;
    int keyFramesSoFar = 0;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"the first connection starts with a key frame of its own", {{S::new_}, {S::connecting}, {S::connected}}},
      {"connected reported again without a cut", {{S::connected}, {S::connected}}},
      {"back after a disconnection", {{S::connected}, {S::disconnected}, {S::connected, 1}, {S::connected, 1}}},
      {"back after a failure", {{S::connected}, {S::failed}, {S::connected, 1}}},
      {"a disconnection that failed is one cut", {{S::connected}, {S::disconnected}, {S::failed}, {S::connected, 1}}},
      {"checking again on the way back", {{S::connected}, {S::disconnected}, {S::connecting}, {S::connected, 1}}},
      {"every cut has its key frame",
       {{S::connected}, {S::disconnected}, {S::connected, 1}, {S::failed, 1}, {S::connected, 2}}},
      {"a connection that never came up has nothing to resume", {{S::connecting}, {S::failed}, {S::connected}}},
      {"a cut of the previous session is not the next one's",
       {{S::connected}, {S::disconnected}, {}, {S::connected}, {S::disconnected}, {S::connected, 1}}},
      {"a closed connection asks for nothing", {{S::connected}, {S::closed}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = factory->keyFrameRequests();
    ASSERT_TRUE(startSession().ok());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      if (!c.steps[i].state) {
        run(session->stop());
        ASSERT_TRUE(startSession().ok());
        continue;
      }
      peer()->raiseConnectionChange(*c.steps[i].state);
      executor.runUntilIdle();
      EXPECT_EQ(factory->keyFrameRequests() - before, c.steps[i].keyFramesSoFar);
    }
    run(session->stop());
  }
}

TEST_F(SessionTest, VerifyThatAStillScreenSendsTheKeyFrameAsTheConnectionComesBack) {
  ASSERT_TRUE(startSession().ok());
  auto* source = dynamic_cast<platform::webrtc::FakeVideoSource*>(inspect(session).videoSource().get());
  ASSERT_NE(source, nullptr);
  pushStillPicture(*source);
  // Samples that show frames encoded: they give no picture again by themselves.
  double frames = 0;
  const auto encodedSample = [&] {
    using platform::webrtc::StatsValue;
    frames += 30;
    peer()->queueStatsReport(platform::webrtc::StatsReport{
        static_cast<double>(executor.nowMicros()),
        {platform::webrtc::StatsObject{
            "V", "outbound-rtp", {{"kind", StatsValue(std::string("video"))}, {"framesEncoded", StatsValue(frames)}}}}});
  };
  encodedSample();
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.runUntilIdle();
  EXPECT_EQ(source->framesRepeated(), 0U);
  peer()->raiseConnectionChange(PeerConnectionState::disconnected);
  executor.runUntilIdle();
  encodedSample();
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.runUntilIdle();
  EXPECT_EQ(factory->keyFrameRequests(), 1);
  EXPECT_EQ(source->framesRepeated(), 1U);
}

}  // namespace
}  // namespace vesk::host::testing
