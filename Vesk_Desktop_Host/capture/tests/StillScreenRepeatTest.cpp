#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "Vesk_Desktop_Host/capture/tests/BridgeTestFixture.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using platform::capture::CaptureSample;
using platform::capture::ScriptedScreenCapture;
using testing::BridgeTest;
using testing::kMainDisplay;
using testing::kSideDisplay;
using testing::planOf;

const media::FeatureHotPathActivation kAllFeatures{true, true};

class StillScreenRepeatTest : public BridgeTest {
 protected:
  void startWith(media::VideoStreamPlan plan) {
    bridge_->setCaptureFeatures(kAllFeatures);
    ASSERT_TRUE(startOn(kMainDisplay, plan).ok());
  }
  // A complete frame captured now, of the given size.
  void emitFrame(int width = 1920, int height = 1080) {
    const double seconds = static_cast<double>(executor_.nowMicros()) / 1e6;
    capture_.lastStream()->emit(ScriptedScreenCapture::completeFrame(width, height, seconds));
    executor_.runUntilIdle();
  }
  void emitIdle() {
    capture_.lastStream()->emit(ScriptedScreenCapture::idleFrame(static_cast<double>(executor_.nowMicros()) / 1e6));
    executor_.runUntilIdle();
  }
  std::int64_t lastPushedMicros() const { return source_->pushed().back().timestampMicros; }
};

constexpr std::int64_t kIntervalMicros = HostCaptureStillRepeater::kInterval.count();

// Verify that a still screen gives the source its last picture again one interval after the last
// delivered frame and every interval after, directly and through the delivery pacer; that a new
// frame moves the next repeat; and that the repeats leave the delivered frames and RetinaFlow's
// samples as they are.
TEST_F(StillScreenRepeatTest, AStillScreenGetsItsLastPictureAgainEachInterval) {
  for (const auto& [what, profile] : {std::pair{"direct", media::VideoStreamProfile::balanced},
                                      std::pair{"paced", media::VideoStreamProfile::retina}}) {
    SCOPED_TRACE(what);
    startWith(planOf(profile, 60));
    executor_.advance(3s);
    EXPECT_TRUE(source_->repeats().empty());  // nothing delivered yet: nothing to give again

    emitFrame();
    executor_.advance(200ms);
    const std::size_t pushed = source_->pushed().size();
    const std::int64_t last = lastPushedMicros();  // the pacer may have given it once more
    executor_.advance(
        std::chrono::microseconds(last + kIntervalMicros - 1 - static_cast<std::int64_t>(executor_.nowMicros())));
    EXPECT_TRUE(source_->repeats().empty());
    executor_.advance(1us);
    ASSERT_EQ(source_->repeats().size(), 1u);
    EXPECT_EQ(source_->repeats()[0], last + kIntervalMicros);

    const std::size_t samples = samples_.size();
    emitIdle();  // the settled screen's sample still goes out
    ASSERT_EQ(samples_.size(), samples + 1);
    EXPECT_EQ(samples_.back().kind, media::RetinaFlowSampleKind::settlingTimer);
    executor_.advance(HostCaptureStillRepeater::kInterval * 4);
    ASSERT_EQ(source_->repeats().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(source_->repeats()[i], last + kIntervalMicros * static_cast<std::int64_t>(i + 1));
    }
    EXPECT_EQ(source_->pushed().size(), pushed);  // a repeat is no delivered frame

    // A changing screen needs no repeat; the next comes one interval after its last frame.
    for (int i = 0; i < 30; ++i) {
      executor_.advance(100ms);
      emitFrame();
    }
    EXPECT_EQ(source_->repeats().size(), 5u);
    executor_.advance(200ms);
    const std::int64_t moved = lastPushedMicros();
    executor_.advance(
        std::chrono::microseconds(moved + kIntervalMicros - static_cast<std::int64_t>(executor_.nowMicros())));
    ASSERT_EQ(source_->repeats().size(), 6u);
    EXPECT_EQ(source_->repeats()[5], moved + kIntervalMicros);

    run(bridge_->stop());
    source_ = std::make_shared<testing::RecordingVideoSource>();
    source_->clock = &executor_.clock();
    makeBridge();
  }
}

// Verify that on a still screen the stack is never left a second without a frame. The stack's send
// rate counters forget a kind of packet after a second without one and measure the next burst
// over its first milliseconds; an interval of half that second leaves room for encoding and
// pacing the repeat, so the first pictures of new motion are always measured over the whole
// second. Directly and through the delivery pacer, after a single frame and after motion.
TEST_F(StillScreenRepeatTest, AStillScreenNeverLeavesTheStackASecondWithoutAFrame) {
  constexpr std::int64_t kRateWindowMicros = 1'000'000;
  for (const auto& [what, profile] : {std::pair{"direct", media::VideoStreamProfile::balanced},
                                      std::pair{"paced", media::VideoStreamProfile::retina}}) {
    SCOPED_TRACE(what);
    startWith(planOf(profile, 60));
    for (int i = 0; i < 20; ++i) {
      emitFrame();
      executor_.advance(i < 10 ? 2s : 16ms);  // a still screen, then motion that stops
    }
    executor_.advance(10s);
    std::vector<std::int64_t> given;
    for (const auto& frame : source_->pushed()) given.push_back(frame.timestampMicros);
    const std::vector<std::int64_t> repeats = source_->repeats();
    given.insert(given.end(), repeats.begin(), repeats.end());
    std::sort(given.begin(), given.end());
    ASSERT_GE(given.size(), 20u);
    std::int64_t widest = 0;
    for (std::size_t i = 1; i < given.size(); ++i) widest = std::max(widest, given[i] - given[i - 1]);
    EXPECT_LE(widest, kRateWindowMicros / 2) << "a still screen left the stack " << widest << " us without a frame";
    run(bridge_->stop());
    source_ = std::make_shared<testing::RecordingVideoSource>();
    source_->clock = &executor_.clock();
    makeBridge();
  }
}

// Verify that the source's kept picture is given again only while it shows the stream and display
// of now: nothing after the session's capture stopped, and after a restart, a display change or a
// new size nothing until the new stream delivered a frame; a new frame rate keeps the repeats.
TEST_F(StillScreenRepeatTest, NothingIsRepeatedOnceThePictureIsNotTheCurrentOne) {
  struct Case {
    const char* what;
    std::function<void()> change;
    bool keepsRepeating;
    bool framesAgain;
  };
  const auto balanced = [](std::int64_t fps, std::int64_t width = 1920, std::int64_t height = 1080) {
    return planOf(media::VideoStreamProfile::balanced, fps, width, height);
  };
  const Case cases[] = {
      {"stop", [&] { run(bridge_->stop()); }, false, false},
      {"restart", [&] { (void)run(bridge_->restart()); }, false, true},
      {"another display", [&] { (void)run(bridge_->updateContentFilter(kSideDisplay, balanced(60))); }, false, true},
      {"a new size", [&] { (void)run(bridge_->updateConfiguration(balanced(60, 1280, 720))); }, false, true},
      {"a lower frame rate", [&] { (void)run(bridge_->updateConfiguration(balanced(15))); }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startWith(balanced(60));
    emitFrame();
    executor_.advance(HostCaptureStillRepeater::kInterval * 3 / 2);
    ASSERT_EQ(source_->repeats().size(), 1u);
    c.change();
    executor_.runUntilIdle();
    const std::size_t before = source_->repeats().size();
    executor_.advance(5s);
    if (c.keepsRepeating) {
      EXPECT_GE(source_->repeats().size(), before + 4);
    } else {
      EXPECT_EQ(source_->repeats().size(), before);
    }
    if (c.framesAgain) {
      const std::size_t held = source_->repeats().size();
      emitFrame(static_cast<int>(bridge_->currentPlan()->captureSize.width),
                static_cast<int>(bridge_->currentPlan()->captureSize.height));
      executor_.advance(HostCaptureStillRepeater::kInterval * 3 / 2);
      EXPECT_EQ(source_->repeats().size(), held + 1);
    }
    run(bridge_->stop());
    executor_.advance(5s);
    source_ = std::make_shared<testing::RecordingVideoSource>();
    source_->clock = &executor_.clock();
    makeBridge();
  }
}

// Verify that once the capture turns to another display or size, neither the repeats nor the
// session's answer to a key-frame request (the source's kept picture given again) give the source
// a picture of the former one: nothing until the first frame of the new one, then only that; a
// new frame rate keeps the picture.
TEST_F(StillScreenRepeatTest, NoPictureOfAFormerDisplayOrSizeIsGivenAgain) {
  struct Case {
    const char* what;
    std::function<void()> change;
    std::pair<int, int> size;  // of the frames after the change
    bool keepsPicture;
  };
  const auto balanced = [](std::int64_t fps, std::int64_t width = 1920, std::int64_t height = 1080) {
    return planOf(media::VideoStreamProfile::balanced, fps, width, height);
  };
  const Case cases[] = {
      {"a new size", [&] { (void)run(bridge_->updateConfiguration(balanced(60, 800, 600))); }, {800, 600}, false},
      {"another display at the same size",
       [&] { (void)run(bridge_->updateContentFilter(kSideDisplay, balanced(60))); }, {1920, 1080}, false},
      {"another display at another size",
       [&] { (void)run(bridge_->updateContentFilter(kSideDisplay, balanced(60, 1152, 864))); }, {1152, 864}, false},
      {"a restart", [&] { (void)run(bridge_->restart()); }, {1920, 1080}, false},
      {"a lower frame rate", [&] { (void)run(bridge_->updateConfiguration(balanced(15))); }, {1920, 1080}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startWith(balanced(60));
    emitFrame(1920, 1080);
    executor_.advance(HostCaptureStillRepeater::kInterval * 3 / 2);
    ASSERT_EQ(source_->repeatedSizes(), (std::vector<std::pair<int, int>>{{1920, 1080}}));
    c.change();
    executor_.runUntilIdle();
    source_->repeatLastFrame();  // the session's answer to a key-frame request
    executor_.advance(3s);
    const std::vector<std::pair<int, int>> beforeFrame = source_->repeatedSizes();
    if (c.keepsPicture) {
      EXPECT_GE(beforeFrame.size(), 4u);
      for (const auto& size : beforeFrame) EXPECT_EQ(size, (std::pair{1920, 1080}));
    } else {
      EXPECT_EQ(beforeFrame.size(), 1u) << "a former picture was given again";
    }
    emitFrame(c.size.first, c.size.second);
    source_->repeatLastFrame();
    executor_.advance(3s);
    const std::vector<std::pair<int, int>> after = source_->repeatedSizes();
    ASSERT_GE(after.size(), beforeFrame.size() + 3);
    for (std::size_t i = beforeFrame.size(); i < after.size(); ++i) EXPECT_EQ(after[i], c.size);
    run(bridge_->stop());
    source_ = std::make_shared<testing::RecordingVideoSource>();
    source_->clock = &executor_.clock();
    makeBridge();
  }
}

// Verify that a burst of size changes ends with a picture of the last size at the source, and
// that only that size is given again: the stream's first frame of each new size comes in before
// its update returns, 5 ms after the desktop redrew at the size before, so the pacer holds it for
// a tick when the bridge configures the pacer for the new size. The stream gives a still screen's
// picture only once, so a frame lost there leaves the tablet without a picture of the new size.
TEST_F(StillScreenRepeatTest, AFirstFrameOfANewSizeThatCameBeforeTheUpdateReturnedReachesTheSource) {
  startWith(planOf(media::VideoStreamProfile::retina, 60));
  ASSERT_TRUE(bridge_->pacerEnabled());
  emitFrame(1920, 1080);
  const std::pair<int, int> sizes[] = {{1280, 720}, {1024, 576}, {800, 600}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(width);
    executor_.advance(5ms);
    capture_.lastStream()->holdUpdates(true);
    runtime::Task<ScreenCaptureBridgeResult> update =
        bridge_->updateConfiguration(planOf(media::VideoStreamProfile::retina, 60, width, height));
    update.start(executor_);
    executor_.runUntilIdle();
    ASSERT_FALSE(update.done());
    const double seconds = static_cast<double>(executor_.nowMicros()) / 1e6;
    capture_.lastStream()->emit(ScriptedScreenCapture::completeFrame(width, height, seconds));
    executor_.runUntilIdle();
    capture_.lastStream()->completeHeldUpdate();
    executor_.runUntilIdle();
    ASSERT_TRUE(update.done());
    ASSERT_TRUE(update.result().ok());
    // The desktop redraws at its new size, unless this was the last change.
    if (width != 800) {
      executor_.advance(2ms);
      emitFrame(width, height);
    }
  }
  executor_.advance(3s);
  const std::vector<testing::RecordingVideoSource::Pushed> pushed = source_->pushed();
  ASSERT_FALSE(pushed.empty());
  EXPECT_EQ(std::pair(pushed.back().width, pushed.back().height), (std::pair{800, 600}))
      << "no picture of the last size reached the source";
  const std::vector<std::pair<int, int>> repeated = source_->repeatedSizes();
  ASSERT_FALSE(repeated.empty());
  for (const auto& size : repeated) EXPECT_EQ(size, (std::pair{800, 600}));
  run(bridge_->stop());
}

}  // namespace
}  // namespace vesk::host
