/*
 * Follows captured samples from a scripted stream through the bridge to its three outlets: the
 * video source, the RetinaFlow samples and the frame retained for detail snapshots. Each test
 * starts the bridge with a plan and a choice of features, emits samples on the stream, drains the
 * manual executor and then looks at what each outlet received. The outlets are checked apart
 * because a sample may reach one and not another: an idle frame gives only a RetinaFlow sample,
 * and a frame at time zero is delivered but not retained. Time comes from the executor, so pacing
 * is tested without real waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "Vesk_Desktop_Host/capture/tests/BridgeTestFixture.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using platform::capture::CaptureFrameInfo;
using platform::capture::CaptureRect;
using platform::capture::CaptureSample;
using platform::capture::ScriptedScreenCapture;
using testing::BridgeTest;
using testing::kMainDisplay;
using testing::planOf;

// Adds to the bridge fixture a handle on the stream in use and helpers that build marked frames
// and send them through it.
class FramePathTest : public BridgeTest {
 protected:
  // The features are set before the start so that the first frame already meets them. The stream
  // is looked up once, after the start; a later restart makes a new stream and leaves stream_ on
  // the old one.
  void startWith(media::VideoStreamPlan plan, media::FeatureHotPathActivation features) {
    bridge_->setCaptureFeatures(features);
    ASSERT_TRUE(startOn(kMainDisplay, plan).ok());
    stream_ = capture_.lastStream();
  }
  // Emitting alone may leave work queued on the executor. Draining it here lets a test check the
  // outlets directly after the call.
  void emit(const CaptureSample& sample) {
    stream_->emit(sample);
    executor_.runUntilIdle();
  }
  // A complete frame whose first luma byte marks it.
  static CaptureSample frame(int width, int height, double seconds, int mark,
                             std::optional<std::vector<CaptureRect>> dirty = std::nullopt) {
    // The scripted sample supplies the status, time and dirty rectangles; its picture is then
    // replaced by one whose first luma byte can be recognised in what the source recorded. The
    // mark is cut to eight bits, so it should stay within 0 to 255.
    CaptureSample sample = ScriptedScreenCapture::completeFrame(width, height, seconds, std::move(dirty));
    auto picture = std::make_shared<platform::capture::CapturePixelBuffer>(width, height);
    picture->mutableLuma()[0] = static_cast<std::uint8_t>(mark);
    sample.imageBuffer = picture;
    return sample;
  }

  std::shared_ptr<platform::capture::ScriptedCaptureStream> stream_;
};

// The first flag switches the RetinaFlow sampling and the second the retention of the latest
// frame.
const media::FeatureHotPathActivation kAllFeatures{true, true};
const media::FeatureHotPathActivation kNoFeatures{false, false};

TEST_F(FramePathTest, CompleteFramesGoStraightToTheSourceWithTheirCaptureTime) {
  startWith(planOf(media::VideoStreamProfile::balanced, 60), kAllFeatures);
  // The rectangle covers x from 0.5 to 10.7 and y from 0.5 to 3.5. Its edges are widened to whole
  // pixels, 0 to 11 and 0 to 4, which gives the 11 by 4 rectangle expected below.
  emit(frame(1920, 1080, 12.5, 7, std::vector<CaptureRect>{{0.5, 0.5, 10.2, 3.0}}));
  const auto pushed = source_->pushed();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].width, 1920);
  EXPECT_EQ(pushed[0].height, 1080);
  EXPECT_EQ(pushed[0].timestampMicros, 12'500'000);
  EXPECT_EQ(pushed[0].firstLuma, 7);
  // The RetinaFlow sample goes out on the capture queue with the frame's size and rectangles.
  ASSERT_EQ(samples_.size(), 1u);
  EXPECT_EQ(samples_[0].kind, media::RetinaFlowSampleKind::capturedFrame);
  EXPECT_EQ(samples_[0].frameSize, (media::VideoPixelSize{1920, 1080}));
  EXPECT_EQ(samples_[0].dirtyRects, (std::vector<media::RetinaFlowPixelRect>{{0, 0, 11, 4}}));
  // The sample is stamped with the executor's clock and not with the frame's capture time of 12.5
  // s.
  EXPECT_EQ(samples_[0].monotonicMicros, executor_.nowMicros());
  EXPECT_FALSE(samples_[0].visualChange);  // no analyzer
  EXPECT_TRUE(samples_[0].activity.isEmpty());
  // Retained for the detail plane with its capture time.
  const auto retained = bridge_->latestDetailBaseFrame();
  ASSERT_TRUE(retained);
  EXPECT_EQ(retained->timestampNanoseconds, 12'500'000'000);
}

TEST_F(FramePathTest, PacedFramesCarryTheDeliveryInstantWhileTheRetainedFrameKeepsTheCaptureTime) {
  // A retina plan at 60 is the paced case, where a frame passes through the pacer on its way to
  // the source.
  startWith(planOf(media::VideoStreamProfile::retina, 60), kAllFeatures);
  executor_.advance(3ms);
  emit(frame(1920, 1080, 0.25, 9));
  const auto pushed = source_->pushed();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].timestampMicros, static_cast<std::int64_t>(executor_.nowMicros()));
  EXPECT_EQ(pushed[0].firstLuma, 9);
  // The capture time of 0.25 s is kept as 250,000,000 ns although the pushed copy was given the
  // delivery instant.
  EXPECT_EQ(bridge_->latestDetailBaseFrame()->timestampNanoseconds, 250'000'000);
  // At 120 frames per second captured, the pacer hands over at most one frame a period.
  for (int i = 1; i <= 12; ++i) {
    // Twelve steps of 8,333 us span about 100 ms, or six periods at 60 per second. With the frame
    // already pushed that makes about seven, and the bounds below allow one either way.
    executor_.advance(std::chrono::microseconds(8'333));
    emit(frame(1920, 1080, 0.25 + i * 0.008333, 9 + i));
  }
  const auto paced = source_->pushed();
  EXPECT_GE(paced.size(), 6u);
  EXPECT_LE(paced.size(), 8u);
  for (std::size_t i = 1; i < paced.size(); ++i) {
    // The limit is 16,666 * 3 / 4 = 12,499 us. Two neighbouring captures are only 8,333 us apart,
    // so pushing both as they come would fail here.
    EXPECT_GE(paced[i].timestampMicros - paced[i - 1].timestampMicros, 16'666 * 3 / 4);
  }
}

TEST_F(FramePathTest, IdleFramesGiveASettlingSampleAndDeliverNothing) {
  startWith(planOf(media::VideoStreamProfile::balanced, 60), kAllFeatures);
  emit(ScriptedScreenCapture::idleFrame(1.0));
  EXPECT_TRUE(source_->pushed().empty());
  ASSERT_EQ(samples_.size(), 1u);
  EXPECT_EQ(samples_[0].kind, media::RetinaFlowSampleKind::settlingTimer);
  // An idle frame brings no picture to measure, and its sample carries the size 2 by 2.
  EXPECT_EQ(samples_[0].frameSize, (media::VideoPixelSize{2, 2}));
  EXPECT_FALSE(samples_[0].dirtyRects);

  // The features change while the stream runs, so they must take effect on the next sample without
  // a restart.
  bridge_->setCaptureFeatures(kNoFeatures);
  emit(ScriptedScreenCapture::idleFrame(1.1));
  emit(frame(1920, 1080, 1.2, 1));
  EXPECT_EQ(samples_.size(), 1u);  // sampling off: no samples at all
  EXPECT_EQ(source_->pushed().size(), 1u);
  EXPECT_FALSE(bridge_->latestDetailBaseFrame());  // retention off: nothing kept
}

TEST_F(FramePathTest, MalformedSamplesAreDroppedSilently) {
  // Each of the five samples is a good frame with one thing broken, so each must be stopped by its
  // own check. None may leave a trace, not even a RetinaFlow sample.
  startWith(planOf(media::VideoStreamProfile::balanced, 60), kAllFeatures);
  CaptureSample invalid = frame(1920, 1080, 1.0, 1);
  invalid.valid = false;
  CaptureSample noInfo = frame(1920, 1080, 1.0, 1);
  noInfo.frameInfo.reset();
  CaptureSample textStatus = frame(1920, 1080, 1.0, 1);
  textStatus.frameInfo->status = std::string("complete");
  CaptureSample blank = frame(1920, 1080, 1.0, 1);
  blank.frameInfo->status = std::int64_t{2};
  CaptureSample noPicture = frame(1920, 1080, 1.0, 1);
  noPicture.imageBuffer.reset();
  for (const CaptureSample& sample : {invalid, noInfo, textStatus, blank, noPicture}) emit(sample);
  EXPECT_TRUE(source_->pushed().empty());
  EXPECT_TRUE(samples_.empty());

  // A number object works as a status; a bad presentation time stops the frame after its
  // RetinaFlow sample went out.
  CaptureSample numberStatus = frame(1920, 1080, 2.0, 1);
  // The status may hold different types. The floating-point 0.0 is accepted as complete, whereas
  // the text "complete" above is not.
  numberStatus.frameInfo->status = 0.0;
  emit(numberStatus);
  EXPECT_EQ(source_->pushed().size(), 1u);
  // The last value is finite and positive, but 1e12 s is 1e21 ns, far beyond what a 64-bit
  // nanosecond count can hold.
  for (double bad : {std::nan(""), -1.0, std::numeric_limits<double>::infinity(), 1e12}) {
    emit(frame(1920, 1080, bad, 1));
  }
  EXPECT_EQ(source_->pushed().size(), 1u);
  // One sample from the good frame and one from each of the four with a bad time: 1 + 4 = 5.
  EXPECT_EQ(samples_.size(), 5u);
}

TEST_F(FramePathTest, AFrameAtTimeZeroIsDeliveredButNotRetained) {
  startWith(planOf(media::VideoStreamProfile::balanced, 60), kAllFeatures);
  emit(frame(1920, 1080, 0.0, 3));
  EXPECT_EQ(source_->pushed().size(), 1u);
  EXPECT_FALSE(bridge_->latestDetailBaseFrame());
}

TEST_F(FramePathTest, TurningRetentionOffDropsTheRetainedFrameAtOnce) {
  startWith(planOf(media::VideoStreamProfile::balanced, 60), kAllFeatures);
  emit(frame(1920, 1080, 1.0, 3));
  ASSERT_TRUE(bridge_->latestDetailBaseFrame());
  // Only retention goes off; sampling stays on.
  bridge_->setCaptureFeatures(media::FeatureHotPathActivation{true, false});
  EXPECT_FALSE(bridge_->latestDetailBaseFrame());
  bridge_->setCaptureFeatures(kAllFeatures);
  EXPECT_FALSE(bridge_->latestDetailBaseFrame());  // nothing until the next delivered frame
  emit(frame(1920, 1080, 1.1, 4));
  EXPECT_TRUE(bridge_->latestDetailBaseFrame());
}

TEST_F(FramePathTest, DetailSnapshotOfTheRetainedFrame) {
  startWith(planOf(media::VideoStreamProfile::balanced, 60, 64, 32), kAllFeatures);
  auto sample = ScriptedScreenCapture::completeFrame(64, 32, 4.0);
  auto picture = std::make_shared<platform::capture::CapturePixelBuffer>(64, 32);
  // The fill covers the full stride of all 32 rows, padding included. Luma 235 is white in video
  // range and must come out as 255 in the snapshot.
  std::fill_n(picture->mutableLuma(), picture->lumaStride() * 32, std::uint8_t{235});  // white
  sample.imageBuffer = picture;
  emit(sample);
  auto snapshot = run(bridge_->makeDetailSnapshot());
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(snapshot.value().widthPixels, 64);
  EXPECT_EQ(snapshot.value().heightPixels, 32);
  EXPECT_EQ(snapshot.value().sourceFrameTimestampNanoseconds, 4'000'000'000);
  // The rows are packed without padding: 64 pixels * 4 bytes * 32 rows = 8,192 bytes, whatever the
  // stride of the captured picture.
  ASSERT_EQ(snapshot.value().compactBGRA.size(), 64u * 4 * 32);
  EXPECT_EQ(snapshot.value().compactBGRA[0], 255);
  EXPECT_EQ(snapshot.value().compactBGRA[3], 255);  // opaque

  // A retained frame of another size than the plan's is not used.
  emit(ScriptedScreenCapture::completeFrame(32, 32, 5.0));
  // The 32 by 32 frame has replaced the matching one, so there is no older picture of the right
  // size to fall back on.
  auto wrongSize = run(bridge_->makeDetailSnapshot());
  ASSERT_FALSE(wrongSize.ok());
  EXPECT_EQ(wrongSize.error(), ScreenCaptureBridgeError::detailBaseFrameUnavailable);
}

// Verify that a configuration change keeps the retained frame while the capture size stays, so
// that the snapshot RetinaFlow's own change of frame rate asks for (the content has just settled
// and a still display delivers nothing new) finds the picture; a new size drops it.
TEST_F(FramePathTest, ARateChangeKeepsTheRetainedFrameAndASizeChangeDropsIt) {
  struct Case {
    const char* what;
    std::int64_t fps, width, height;
    bool kept;
  };
  for (const Case& c : {Case{"a lower frame rate", 15, 64, 32, true}, Case{"the same plan again", 60, 64, 32, true},
                        Case{"a new width", 60, 96, 32, false}, Case{"a new height", 60, 64, 48, false}}) {
    SCOPED_TRACE(c.what);
    startWith(planOf(media::VideoStreamProfile::retina, 60, 64, 32), kAllFeatures);
    emit(frame(64, 32, 4.0, 9));
    auto plan = planOf(media::VideoStreamProfile::retina, c.fps, c.width, c.height);
    plan.maximumBitrateBps = 2'100'000;
    // No frame is emitted between this update and the snapshot, so a snapshot that succeeds can
    // only come from the frame retained before it.
    ASSERT_TRUE(run(bridge_->updateConfiguration(plan)).ok());
    EXPECT_EQ(bridge_->latestDetailBaseFrame().has_value(), c.kept);
    auto snapshot = run(bridge_->makeDetailSnapshot());
    ASSERT_EQ(snapshot.ok(), c.kept);
    if (c.kept) {
      EXPECT_EQ(snapshot.value().sourceFrameTimestampNanoseconds, 4'000'000'000);
    } else {
      EXPECT_EQ(snapshot.error(), ScreenCaptureBridgeError::detailBaseFrameUnavailable);
      emit(frame(static_cast<int>(c.width), static_cast<int>(c.height), 5.0, 10));  // the new size's first frame
      EXPECT_TRUE(run(bridge_->makeDetailSnapshot()).ok());
    }
    // The bridge is stopped at the end of each case so that the next one starts afresh.
    run(bridge_->stop());
  }
}

TEST_F(FramePathTest, DetailSnapshotSizeLimits) {
  auto notStarted = run(bridge_->makeDetailSnapshot());
  ASSERT_FALSE(notStarted.ok());
  EXPECT_EQ(notStarted.error(), ScreenCaptureBridgeError::notStarted);

  // 2560 × 1966 = 5,032,960 pixels is within the budget; 2560 × 1967 = 5,035,520 is not.
  startWith(planOf(media::VideoStreamProfile::balanced, 60, 2560, 1966), kAllFeatures);
  auto within = run(bridge_->makeDetailSnapshot());
  ASSERT_FALSE(within.ok());
  EXPECT_EQ(within.error(), ScreenCaptureBridgeError::detailBaseFrameUnavailable);
  // No frame was ever emitted, yet this plan fails with the budget error and the smaller one with
  // the missing frame. The size is therefore checked before the retained frame is looked for.
  ASSERT_TRUE(run(bridge_->updateConfiguration(planOf(media::VideoStreamProfile::balanced, 60, 2560, 1967))).ok());
  auto over = run(bridge_->makeDetailSnapshot());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), ScreenCaptureBridgeError::detailAtlasBudgetExceeded);
}

TEST_F(FramePathTest, AFrameOfTheOldStreamAfterRestartChangesNothing) {
  startWith(planOf(media::VideoStreamProfile::balanced, 60), kAllFeatures);
  // The extra reference keeps the replaced stream alive, so that it can still emit after the
  // restart.
  const auto old = stream_;
  ASSERT_TRUE(run(bridge_->restart()).ok());
  old->emit(frame(1920, 1080, 9.0, 1));
  old->emit(ScriptedScreenCapture::idleFrame(9.1));
  executor_.runUntilIdle();
  EXPECT_TRUE(source_->pushed().empty());
  EXPECT_TRUE(samples_.empty());
  EXPECT_FALSE(bridge_->latestDetailBaseFrame());
}

TEST_F(FramePathTest, AGoneSourceDropsFramesQuietly) {
  startWith(planOf(media::VideoStreamProfile::balanced, 60), kAllFeatures);
  std::weak_ptr<testing::RecordingVideoSource> weak = source_;
  source_.reset();
  emit(frame(1920, 1080, 1.0, 1));
  // The fixture's reference was the last one: the bridge must not keep the source alive by itself.
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(bridge_->latestDetailBaseFrame());  // still retained for the detail plane
}

}  // namespace
}  // namespace vesk::host
