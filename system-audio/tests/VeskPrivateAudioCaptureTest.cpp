// The system-audio capture over a scripted tap: start and stop, the formats it refuses, the
// frame limits of one buffer, and a tap that ends by itself.

#include <gtest/gtest.h>

#include <vector>

#include "platform/audio/ScriptedSystemOutputTap.h"
#include "system-audio/VeskPrivateAudioCapture.h"

namespace vesk::host {
namespace {

using platform::audio::ScriptedSystemOutputTap;
using platform::audio::TapError;
using platform::audio::TapErrorKind;
using platform::audio::TapFormat;
using platform::audio::TapSampleFormat;

// Puts a scripted tap under a real capture and records what the capture hands on, so each test
// plays the system's side by calling the tap directly.
class VeskPrivateAudioCaptureTest : public ::testing::Test {
 protected:
  VeskPrivateAudioCaptureTest() {
    auto scripted = std::make_unique<ScriptedSystemOutputTap>();
    // Taken before the move: the capture owns the tap from then on, and this pointer is good only
    // as long as the capture lives.
    tap = scripted.get();
    capture = std::make_unique<VeskPrivateAudioCapture>(
        std::move(scripted), [this](const AudioSampleBuffer& buffer) { handed.push_back(buffer); });
  }

  ScriptedSystemOutputTap* tap = nullptr;
  std::unique_ptr<VeskPrivateAudioCapture> capture;
  // Holds the buffer descriptions, not the samples. The data pointers are meant for the duration
  // of the callback, so the tests read only format, rate, channels and frame count.
  std::vector<AudioSampleBuffer> handed;
};

TEST_F(VeskPrivateAudioCaptureTest, VerifyThatStartRunsTheTapOnceAndStopTearsItDown) {
  EXPECT_FALSE(capture->running());
  ASSERT_TRUE(capture->start());
  EXPECT_TRUE(capture->running());
  EXPECT_FALSE(capture->hasReceivedInput());
  // A second start while running creates nothing.
  EXPECT_TRUE(capture->start());
  EXPECT_EQ(tap->starts(), 1);

  tap->deliverFrames(480);
  EXPECT_TRUE(capture->hasReceivedInput());
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].format, AudioSampleFormat::f32);
  EXPECT_EQ(handed[0].sampleRate, 48'000);
  EXPECT_EQ(handed[0].channels, 2);
  EXPECT_EQ(handed[0].frames, 480);

  capture->stop();
  EXPECT_FALSE(capture->running());
  EXPECT_FALSE(capture->hasReceivedInput());
  EXPECT_FALSE(tap->running());
  capture->stop();  // harmless twice
}

// A frame must take exactly channels times sample size: stereo 16-bit is 2 × 2 = 4 bytes, so both
// 0 and 8 are refused. The rates test the edges: 7,999 Hz fails where 8,000 Hz passes, and 96,000
// Hz is still accepted.
TEST_F(VeskPrivateAudioCaptureTest, VerifyThatRefusedFormatsFailStartAndLeaveNothingRunning) {
  struct Case {
    const char* name;
    TapFormat format;
    bool usable;
  };
  const Case cases[] = {
      {"three channels", {TapSampleFormat::f32, 48'000, 3, 12}, false},
      {"192 kHz", {TapSampleFormat::f32, 192'000, 2, 8}, false},
      {"7,999 Hz", {TapSampleFormat::s16, 7'999, 2, 4}, false},
      {"no bytes per frame", {TapSampleFormat::s16, 48'000, 2, 0}, false},
      {"frame size not of the samples", {TapSampleFormat::s16, 48'000, 2, 8}, false},
      {"8,000 Hz mono", {TapSampleFormat::s16, 8'000, 1, 2}, true},
      {"96 kHz stereo 32-bit", {TapSampleFormat::s32, 96'000, 2, 8}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tap->format = c.format;
    EXPECT_EQ(capture->start(), c.usable);
    EXPECT_EQ(capture->running(), c.usable);
    EXPECT_EQ(tap->running(), c.usable) << "a refused format leaves no tap behind";
    // Needed between cases, because `start` returns true at once while capture runs and would not
    // look at the next format.
    capture->stop();
  }
}

// The scripted failure applies to one start only, so the second call shows that a failed start
// leaves the capture able to try again.
TEST_F(VeskPrivateAudioCaptureTest, VerifyThatATapThatCannotStartFailsStart) {
  tap->failNextStart(TapError{TapErrorKind::serverUnavailable, "no server"});
  EXPECT_FALSE(capture->start());
  EXPECT_FALSE(capture->running());
  // The next try may succeed.
  EXPECT_TRUE(capture->start());
}

TEST_F(VeskPrivateAudioCaptureTest, VerifyThatOneBufferOf4800FramesPassesAnd4801AreDropped) {
  ASSERT_TRUE(capture->start());
  // One frame over the limit loses the whole buffer; it is not cut down to 4,800 frames.
  tap->deliverFrames(4'801);
  EXPECT_TRUE(handed.empty());
  EXPECT_FALSE(capture->hasReceivedInput());
  // Less than one frame is dropped as well.
  const std::uint8_t partial[7] = {};
  // The tap's initial format is stereo 32-bit float, 2 × 4 = 8 bytes a frame, so seven bytes are
  // one short of a frame.
  tap->deliver(partial, sizeof partial);
  EXPECT_TRUE(handed.empty());
  tap->deliverFrames(4'800);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].frames, 4'800);
  EXPECT_TRUE(capture->hasReceivedInput());
}

TEST_F(VeskPrivateAudioCaptureTest, VerifyThatAnUnusableFormatChangeDropsInputUntilAUsableOneComes) {
  ASSERT_TRUE(capture->start());
  tap->deliverFrames(480);
  ASSERT_TRUE(capture->hasReceivedInput());

  // An unusable format does not end the capture: `running` stays true, while `hasReceivedInput`
  // falls back to false until a buffer in a usable format has been handed on.
  tap->changeFormat(TapFormat{TapSampleFormat::f32, 192'000, 2, 8});
  EXPECT_FALSE(capture->hasReceivedInput());
  EXPECT_TRUE(capture->running());
  // 1,920 frames are well under the 4,800 limit, so only the format can be the reason they are
  // dropped.
  tap->deliverFrames(1'920);
  EXPECT_EQ(handed.size(), 1u);

  tap->changeFormat(TapFormat{TapSampleFormat::s16, 44'100, 2, 4});
  tap->deliverFrames(441);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[1].format, AudioSampleFormat::s16);
  EXPECT_EQ(handed[1].sampleRate, 44'100);
  EXPECT_EQ(handed[1].frames, 441);
  EXPECT_TRUE(capture->hasReceivedInput());
}

// Here the end comes from the tap and not from `stop`, yet `running` has to turn false, or the
// following `start` would return early and the tap would count one start instead of two.
TEST_F(VeskPrivateAudioCaptureTest, VerifyThatATapEndingByItselfStopsRunning) {
  ASSERT_TRUE(capture->start());
  tap->endByItself();
  EXPECT_FALSE(capture->running());
  // Starting again starts a new tap.
  EXPECT_TRUE(capture->start());
  EXPECT_EQ(tap->starts(), 2);
}

}  // namespace
}  // namespace vesk::host
