#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "platform/webrtc/fake/FakeMedia.h"

namespace vesk::host::testing {
namespace {

class MediaRecoveryTest : public SessionTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(startSession().ok());
    pushReady(padKey->publicKeyJWK());
    offersBefore = signaling->sentDescriptions().size();
  }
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
  EXPECT_FALSE(session->hasCaptureRecoveryTask());
}

TEST_F(MediaRecoveryTest, VerifyThatACaptureFailureIsLoggedWithItsDomainAndRecovered) {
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
  executor.advance(std::chrono::seconds(5));
  EXPECT_EQ(capture->restarts(), 2);
  EXPECT_EQ(peer()->restartIceCount(), 1);
  EXPECT_EQ(signaling->sentDescriptions().size(), offersBefore + 1);
  EXPECT_EQ(recoveryRecords().back().text, "media_recovery_failed attempt=2 domain=dev.vesk.capture code=4");
  // The recovery ended, so the next request starts a new one.
  EXPECT_FALSE(session->hasCaptureRecoveryTask());
  session->requestMediaRecovery("pad_media_resume", std::nullopt, 0);
  executor.runUntilIdle();
  EXPECT_EQ(capture->restarts(), 3);
}

TEST_F(MediaRecoveryTest, VerifyThatAStopDuringTheWaitEndsTheRecovery) {
  capture->queueRestartFailure(ScreenCaptureFailure{"dev.vesk.capture", 2});
  session->requestMediaRecovery("pad_media_resume", std::nullopt, 0);
  executor.runUntilIdle();
  ASSERT_TRUE(session->hasCaptureRecoveryTask());
  const auto connection = peer();
  // The stop does not wait out the 300 ms.
  run(session->stop());
  EXPECT_FALSE(session->hasCaptureRecoveryTask());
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

// One statistics sample of a screen that has been encoded before: the tablet's key-frame requests,
// the frames and key frames sent so far, and the pictures given again by the end of that sample.
struct KeyFrameSample {
  std::optional<double> pli;
  std::optional<double> fir;
  std::optional<double> keyFrames;
  std::optional<double> frames;
  unsigned repeatsSoFar = 0;
  bool newSessionBefore = false;
};

struct KeyFrameCase {
  const char* name;
  std::vector<KeyFrameSample> samples;
};

platform::webrtc::StatsReport keyFrameReport(double timestampMicros, const KeyFrameSample& sample) {
  using platform::webrtc::StatsValue;
  platform::webrtc::StatsObject video{"V", "outbound-rtp", {{"kind", StatsValue(std::string("video"))}}};
  if (sample.frames) video.members.emplace_back("framesEncoded", StatsValue(*sample.frames));
  if (sample.pli) video.members.emplace_back("pliCount", StatsValue(*sample.pli));
  if (sample.fir) video.members.emplace_back("firCount", StatsValue(*sample.fir));
  if (sample.keyFrames) video.members.emplace_back("keyFramesEncoded", StatsValue(*sample.keyFrames));
  return platform::webrtc::StatsReport{timestampMicros, {std::move(video)}};
}

TEST_F(SessionTest, VerifyThatAKeyFrameRequestOnAStillScreenGivesTheLastPictureAgainUntilAKeyFrameLeaves) {
  // {pli, fir, key frames, frames, pictures given again so far}
  const std::vector<KeyFrameCase> cases = {
      {"nothing requested", {{0.0, 0.0, 1.0, 30.0, 0}, {0.0, 0.0, 1.0, 30.0, 0}, {0.0, 0.0, 1.0, 90.0, 0}}},
      {"a request on a still screen gives the picture once, and the frame it makes ends the repeats",
       {{0.0, 0.0, 1.0, 30.0, 0}, {1.0, 0.0, 1.0, 30.0, 1}, {1.0, 0.0, 2.0, 31.0, 1}, {1.0, 0.0, 2.0, 31.0, 1}}},
      {"a picture the encoder dropped is given again at every sample",
       {{0.0, 0.0, 1.0, 30.0, 0},
        {1.0, 0.0, 1.0, 30.0, 1},
        {1.0, 0.0, 1.0, 30.0, 2},
        {1.0, 0.0, 1.0, 30.0, 3},
        {1.0, 0.0, 2.0, 31.0, 3}}},
      {"a request on a changing screen gives the picture once at most",
       {{0.0, 0.0, 1.0, 30.0, 0}, {2.0, 0.0, 3.0, 90.0, 1}, {2.0, 0.0, 3.0, 150.0, 1}}},
      {"a request after the interval's key frame still gives the picture",
       {{0.0, 0.0, 1.0, 30.0, 0}, {1.0, 0.0, 2.0, 60.0, 1}, {1.0, 0.0, 2.0, 60.0, 2}, {1.0, 0.0, 3.0, 61.0, 2}}},
      {"a full-picture request counts as one",
       {{0.0, 0.0, 1.0, 30.0, 0}, {0.0, 1.0, 1.0, 30.0, 1}, {0.0, 1.0, 2.0, 31.0, 1}}},
      {"without a count of key frames the frames encoded tell",
       {{0.0, {}, {}, 30.0, 0}, {1.0, {}, {}, 30.0, 1}, {1.0, {}, {}, 30.0, 2}, {1.0, {}, {}, 31.0, 2},
        {3.0, {}, {}, 31.0, 3}}},
      {"a request left open at a session's end is not the next session's",
       {{0.0, 0.0, 1.0, 30.0, 0},
        {4.0, 0.0, 1.0, 30.0, 1},
        {0.0, 0.0, 1.0, 30.0, 1, true},
        {0.0, 0.0, 1.0, 30.0, 1},
        {1.0, 0.0, 1.0, 30.0, 2}}},
  };
  const std::uint8_t pixels[2 * 2 * 4] = {};
  platform::webrtc::VideoFrameView picture;
  picture.width = picture.height = 2;
  picture.planes[0] = pixels;
  picture.strides[0] = 8;
  auto* source = dynamic_cast<platform::webrtc::FakeVideoSource*>(session->videoSource().get());
  ASSERT_NE(source, nullptr);
  for (const KeyFrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = source->framesRepeated();
    bool connected = false;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      SCOPED_TRACE(i);
      const KeyFrameSample& sample = c.samples[i];
      if (i == 0 || sample.newSessionBefore) {
        if (i != 0) run(session->stop());
        ASSERT_TRUE(startSession().ok());
        // The one picture of a still screen.
        source->pushFrame(picture);
        connected = false;
      }
      peer()->queueStatsReport(keyFrameReport(static_cast<double>(executor.nowMicros()), sample));
      if (!connected) {
        // The first sample is taken as the peers connect.
        peer()->raiseConnectionChange(PeerConnectionState::connected);
        executor.advance(std::chrono::milliseconds(1));
        connected = true;
      } else {
        executor.advance(WebRTCHostSession::kStatsInterval);
      }
      EXPECT_EQ(source->framesRepeated() - before, sample.repeatsSoFar);
    }
    run(session->stop());
  }
}

}  // namespace
}  // namespace vesk::host::testing
