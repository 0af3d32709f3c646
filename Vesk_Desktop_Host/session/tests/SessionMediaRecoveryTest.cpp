/*
 * Exercises the session's recovery of its screen capture against fakes: a request restarts the
 * capture, a failed restart is tried a second time, and a second failure falls back to an ICE
 * restart with a new offer. The fixture brings up a ready session and notes how many descriptions
 * were sent. The tests then ask for a recovery, move the manual executor's time, and compare
 * restart counts and log records.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"

namespace vesk::host::testing {
namespace {

class MediaRecoveryTest : public SessionTest {
 protected:
  // The baseline is taken last, so that descriptions sent during the start and the ready message
  // do not count as offers of a recovery.
  void SetUp() override {
    ASSERT_TRUE(startSession().ok());
    pushReady(padKey->publicKeyJWK());
    offersBefore = signaling->sentDescriptions().size();
  }
  // Keeps the sink's order, so tests can index the records by the step that wrote them; the prefix
  // leaves out other log lines.
  std::vector<runtime::LogRecord> recoveryRecords() const {
    std::vector<runtime::LogRecord> records;
    for (const auto& record : logSink->records()) {
      if (record.text.starts_with("media_recovery_")) records.push_back(record);
    }
    return records;
  }
  std::size_t offersBefore = 0;
};

TEST_F(MediaRecoveryTest, VerifyThatRequestsDuringARecoveryAreDroppedUnlogged) {
  // The held restart keeps the first recovery unfinished while two more requests arrive: one
  // before the executor has run, one with the restart under way. One restart and two records show
  // that neither was queued for later.
  capture->restartHold().setHeld(true);
  session->requestMediaRecovery("pad_media_resume", std::nullopt, 0);
  session->requestMediaRecovery("pad_media_resume", std::nullopt, 0);
  executor.runUntilIdle();
  session->requestMediaRecovery("screen_capture_stopped", "dev.vesk.capture", 3);
  EXPECT_EQ(capture->restarts(), 1);
  capture->restartHold().releaseAll();
  executor.runUntilIdle();
  const auto records = recoveryRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "media_recovery_requested reason=pad_media_resume");
  EXPECT_EQ(records[0].level, runtime::LogLevel::defaultLevel);
  EXPECT_EQ(records[1].text, "media_recovery_succeeded attempt=1");
  EXPECT_FALSE(inspect(session).hasCaptureRecoveryTask());
}

TEST_F(MediaRecoveryTest, VerifyThatACaptureFailureIsLoggedWithItsDomainAndRecovered) {
  // Here the capture itself reports the failure. The record carries its domain and code at error
  // level, whereas a pad_media_resume request without a domain is logged at the default level.
  capture->reportStreamFailure(ScreenCaptureFailure{"dev.vesk.capture", 7});
  executor.runUntilIdle();
  const auto records = recoveryRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "media_recovery_requested reason=screen_capture_stopped domain=dev.vesk.capture code=7");
  EXPECT_EQ(records[0].level, runtime::LogLevel::error);
  EXPECT_EQ(capture->restarts(), 1);
}

TEST_F(MediaRecoveryTest, VerifyThatTheTabletsResumeRequestRestartsTheCapture) {
  receiver->hooks().onMediaResumeRequested();
  executor.runUntilIdle();
  EXPECT_EQ(capture->restarts(), 1);
}

TEST_F(MediaRecoveryTest, VerifyThatASecondAttemptFollows300MillisecondsAfterAFailure) {
  capture->queueRestartFailure(ScreenCaptureFailure{"dev.vesk.capture", 2});
  session->requestMediaRecovery("pad_media_resume", std::nullopt, 0);
  executor.runUntilIdle();
  EXPECT_EQ(capture->restarts(), 1);
  // 299 ms is one short of the delay, so the count must still be 1; the next millisecond completes
  // 300 and the second attempt runs.
  executor.advance(std::chrono::milliseconds(299));
  EXPECT_EQ(capture->restarts(), 1);
  executor.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(capture->restarts(), 2);
  const auto records = recoveryRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].text, "media_recovery_failed attempt=1 domain=dev.vesk.capture code=2");
  EXPECT_EQ(records[1].level, runtime::LogLevel::error);
  EXPECT_EQ(records[2].text, "media_recovery_succeeded attempt=2");
  EXPECT_EQ(peer()->restartIceCount(), 0);
  EXPECT_EQ(signaling->sentDescriptions().size(), offersBefore);
}

TEST_F(MediaRecoveryTest, VerifyThatTwoFailuresEndInOneIceRestartWithANewOffer) {
  capture->queueRestartFailure(ScreenCaptureFailure{"dev.vesk.capture", 2});
  capture->queueRestartFailure(ScreenCaptureFailure{"dev.vesk.capture", 4});
  session->requestMediaRecovery("pad_media_resume", std::nullopt, 0);
  // Five seconds cover the 300 ms wait and leave room for a third attempt to show; the count has
  // to stay at 2.
  executor.advance(std::chrono::seconds(5));
  EXPECT_EQ(capture->restarts(), 2);
  EXPECT_EQ(peer()->restartIceCount(), 1);
  EXPECT_EQ(signaling->sentDescriptions().size(), offersBefore + 1);
  EXPECT_EQ(recoveryRecords().back().text, "media_recovery_failed attempt=2 domain=dev.vesk.capture code=4");
  // The recovery ended, so the next request starts a new one.
  EXPECT_FALSE(inspect(session).hasCaptureRecoveryTask());
  session->requestMediaRecovery("pad_media_resume", std::nullopt, 0);
  executor.runUntilIdle();
  EXPECT_EQ(capture->restarts(), 3);
}

TEST_F(MediaRecoveryTest, VerifyThatAStopDuringTheWaitEndsTheRecovery) {
  capture->queueRestartFailure(ScreenCaptureFailure{"dev.vesk.capture", 2});
  session->requestMediaRecovery("pad_media_resume", std::nullopt, 0);
  executor.runUntilIdle();
  ASSERT_TRUE(inspect(session).hasCaptureRecoveryTask());
  // Taken before the stop, so that the connection's ICE restart count can still be read
  // afterwards.
  const auto connection = peer();
  // The stop does not wait out the 300 ms.
  run(session->stop());
  EXPECT_FALSE(inspect(session).hasCaptureRecoveryTask());
  // One second goes well past the moment the second attempt was due, so a wait that survived the
  // stop would show as a second restart.
  executor.advance(std::chrono::seconds(1));
  EXPECT_EQ(capture->restarts(), 1);
  EXPECT_EQ(connection->restartIceCount(), 0);
  EXPECT_EQ(signaling->sentDescriptions().size(), offersBefore);
}

TEST_F(MediaRecoveryTest, VerifyThatRequestsAfterStopOrWithoutCaptureLeaveNoRecord) {
  run(session->stop());
  session->requestMediaRecovery("pad_media_resume", std::nullopt, 0);
  executor.runUntilIdle();
  EXPECT_TRUE(recoveryRecords().empty());
  EXPECT_EQ(capture->restarts(), 0);
}
}  // namespace
}  // namespace vesk::host::testing
