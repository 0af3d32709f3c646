#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"

namespace vesk::host::testing {
namespace {

using platform::webrtc::FakeRtpSender;
using platform::webrtc::MediaKind;

class RecoveryTest : public SessionTest {
 protected:
  // A connected session, so that the connection time-out does not end it.
  void SetUp() override {
    ASSERT_TRUE(startSession().ok());
    peer()->raiseConnectionChange(PeerConnectionState::connected);
    executor.runUntilIdle();
    reported.clear();
  }

  std::shared_ptr<FakeRtpSender> videoSender() const {
    return std::static_pointer_cast<FakeRtpSender>(session->videoSender());
  }
  void negotiate(const std::string& profileLevelID) {
    platform::webrtc::RtpParameters parameters;
    parameters.encodings.resize(1);
    parameters.codecs = {{MediaKind::video, "H264", 102, 90'000, std::nullopt, {{"profile-level-id", profileLevelID}}}};
    videoSender()->setCurrentParameters(parameters);
  }
};

TEST_F(RecoveryTest, LevelThreeOneAnswerCapsTheSender) {
  negotiate("42e01f");
  const auto writesBefore = videoSender()->parameterWrites().size();
  pushReady(padKey->publicKeyJWK());
  pushAnswer(signedAnswer(*padKey, kSessionText, answerSDP()));
  const auto writes = videoSender()->parameterWrites();
  ASSERT_EQ(writes.size(), writesBefore + 1);
  EXPECT_EQ(writes.back().encodings[0].maxBitrateBps, 10'000'000);
  EXPECT_EQ(writes.back().encodings[0].minBitrateBps, 1'500'000);
  const auto bitrates = peer()->bitrateSettings();
  ASSERT_EQ(bitrates.size(), 2u);
  EXPECT_EQ(bitrates.back().minBitrateBps, 750'000);
  EXPECT_EQ(bitrates.back().startBitrateBps, std::nullopt);
  EXPECT_EQ(bitrates.back().maxBitrateBps, 10'000'000);
}

TEST_F(RecoveryTest, OtherLevelsLeaveTheSenderAlone) {
  negotiate("42e028");
  const auto writesBefore = videoSender()->parameterWrites().size();
  pushReady(padKey->publicKeyJWK());
  pushAnswer(signedAnswer(*padKey, kSessionText, answerSDP()));
  ASSERT_TRUE(peer()->remoteDescription().has_value());
  EXPECT_EQ(videoSender()->parameterWrites().size(), writesBefore);
  EXPECT_EQ(peer()->bitrateSettings().size(), 1u);
}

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
  EXPECT_EQ(session->turnRefreshFailureCount(), 6);
  // The first success goes back to 2700 s.
  executor.advance(std::chrono::seconds(60));
  EXPECT_EQ(session->turnRefreshFailureCount(), 0);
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
  EXPECT_FALSE(session->hasTURNRefreshTask());
  EXPECT_EQ(session->turnRefreshFailureCount(), 0);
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
  EXPECT_FALSE(session->hasSignalingTask());
  // The state report of the failure reached the owner; the stop it was part of did not report.
  EXPECT_EQ(reported, std::vector<PeerConnectionState>{PeerConnectionState::failed});
}

TEST_F(RecoveryTest, ReplacedRecoveryEndsAfterItsWait) {
  cloud->turnHold().setHeld(true);
  peer()->raiseConnectionChange(PeerConnectionState::failed);
  executor.runUntilIdle();
  // A newer request replaces the waiting one; when the old wait ends it does nothing more.
  session->requestConnectionRecovery(session::NetworkTransition::retryTimerFired());
  executor.runUntilIdle();
  const auto connectsAfterNewer = signaling->connectRequests().size();
  cloud->turnHold().releaseAll();
  executor.runUntilIdle();
  EXPECT_EQ(signaling->connectRequests().size(), connectsAfterNewer);
  EXPECT_TRUE(log->entriesStartingWith("setConfiguration").empty());
}

TEST_F(RecoveryTest, DisconnectedThenConnectedCancelsTheDeadline) {
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.runUntilIdle();
  peer()->raiseConnectionChange(PeerConnectionState::disconnected);
  executor.runUntilIdle();
  EXPECT_TRUE(session->hasRecoveryDeadlineTask());
  executor.advance(std::chrono::seconds(10));
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.runUntilIdle();
  EXPECT_FALSE(session->hasRecoveryDeadlineTask());
  EXPECT_EQ(session->recovery().restartAttempts(), 0);
  executor.advance(std::chrono::seconds(30));
  EXPECT_TRUE(session->connection());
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
  EXPECT_TRUE(session->connection());
  executor.advance(std::chrono::seconds(1));
  EXPECT_FALSE(session->connection());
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

TEST_F(RecoveryTest, PathChangeRestartsIce) {
  pushReady(padKey->publicKeyJWK());
  pathObserver->fire();
  executor.runUntilIdle();
  EXPECT_EQ(cloud->turnRequests(), 1);
  EXPECT_EQ(peer()->restartIceCount(), 1);
  EXPECT_EQ(signaling->sentDescriptions().size(), 2u);
}

}  // namespace
}  // namespace vesk::host::testing
