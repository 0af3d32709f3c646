/*
 * Checks the delayed running of viewport updates and the comparison of video profile requests that
 * overlooks small size changes. Scheduling replaces the pending action and restarts the delay, so
 * a burst ends in one run, while cancelling or destroying the object drops the action. A manually
 * advanced executor supplies the time, so the tests can step to the exact millisecond without
 * waiting.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "core/pad/media/VideoProfileRequestSignature.h"
#include "core/pad/media/VideoViewportUpdates.h"
#include "core/runtime/ManualExecutor.h"

namespace vesk::media {
namespace {

using namespace std::chrono_literals;

class VideoViewportUpdatesTest : public ::testing::Test {
 protected:
  // Declared before `updates`, so it is built first and destroyed last and outlives the object
  // constructed with it.
  runtime::ManualExecutor executor;
  VideoViewportUpdates updates{executor, 300ms};
  std::vector<int> ran;
};

// Verify that only the last update of a burst runs, once, one delay after it was scheduled.
TEST_F(VideoViewportUpdatesTest, OnlyTheLastOfABurstRuns) {
  // Updates are scheduled at 0, 100 and 200 ms, and the loop ends at 300 ms, when the first would
  // have been due. The last is due at 500 ms, so 499 ms is still too early.
  for (int i = 1; i <= 3; ++i) {
    updates.schedule([this, i] { ran.push_back(i); });
    executor.advance(100ms);
  }
  EXPECT_TRUE(ran.empty());
  executor.advance(199ms);
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(updates.hasPendingUpdate());
  executor.advance(1ms);
  EXPECT_EQ(ran, std::vector<int>{3});
  EXPECT_FALSE(updates.hasPendingUpdate());
  // Draining the executor shows that the two replaced updates do not run late.
  executor.runAll();
  EXPECT_EQ(ran, std::vector<int>{3});
}

TEST_F(VideoViewportUpdatesTest, CancelledUpdateNeverRuns) {
  updates.schedule([this] { ran.push_back(1); });
  executor.advance(100ms);
  updates.cancel();
  EXPECT_FALSE(updates.hasPendingUpdate());
  executor.runAll();
  EXPECT_TRUE(ran.empty());
  updates.cancel();  // nothing pending: harmless
}

// The pending mark is already cleared when the action runs. Clearing it afterwards would wipe out
// the update that the action itself schedules.
TEST_F(VideoViewportUpdatesTest, TheRunningActionMayScheduleAgain) {
  bool pendingWhileRunning = true;
  updates.schedule([this, &pendingWhileRunning] {
    pendingWhileRunning = updates.hasPendingUpdate();
    ran.push_back(1);
    updates.schedule([this] { ran.push_back(2); });
  });
  executor.advance(300ms);
  EXPECT_FALSE(pendingWhileRunning);
  EXPECT_TRUE(updates.hasPendingUpdate());
  executor.advance(300ms);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// The executor outlives the object here, so work left in it must not reach the destroyed object or
// its action.
TEST_F(VideoViewportUpdatesTest, ReleasedObjectNeverRunsItsAction) {
  auto owned = std::make_unique<VideoViewportUpdates>(executor, 300ms);
  owned->schedule([this] { ran.push_back(1); });
  owned.reset();
  executor.runAll();
  EXPECT_TRUE(ran.empty());
}

// Width and height may each be off by up to 7 pixels either way: 1927 and 1913 match 1920, but
// 1928 does not. The other fields must be equal.
TEST(VideoProfileRequestSignatureTest, SmallPixelJitterIsEquivalent) {
  using input::DisplaySizingViewport;
  const VideoProfileRequestSignature base{VideoStreamProfile::retina, 1920, 1080, DisplaySizingViewport{1194, 834},
                                          true};
  auto with = [&](auto change) {
    VideoProfileRequestSignature other = base;
    change(other);
    return other;
  };
  EXPECT_TRUE(base.isEquivalent(with([](auto& s) { s.widthPixels = 1927, s.heightPixels = 1073; })));
  EXPECT_TRUE(base.isEquivalent(with([](auto& s) { s.widthPixels = 1913; })));
  EXPECT_FALSE(base.isEquivalent(with([](auto& s) { s.widthPixels = 1928; })));
  EXPECT_FALSE(base.isEquivalent(with([](auto& s) { s.heightPixels = 1072; })));
  EXPECT_FALSE(base.isEquivalent(with([](auto& s) { s.profile = VideoStreamProfile::balanced; })));
  EXPECT_FALSE(base.isEquivalent(with([](auto& s) { s.displayViewport.reset(); })));
  EXPECT_FALSE(base.isEquivalent(with([](auto& s) { s.displayViewport = DisplaySizingViewport{1194, 835}; })));
  EXPECT_FALSE(base.isEquivalent(with([](auto& s) { s.preferDisplayAspectRatio = false; })));
  VideoProfileRequestSignature bare = base;
  bare.displayViewport.reset();
  EXPECT_TRUE(bare.isEquivalent(bare));
  // Extreme sizes compare without overflow.
  bare.widthPixels = std::numeric_limits<std::int64_t>::min();
  // The distance between these two widths does not fit in a signed 64-bit integer, so a plain
  // subtraction would be undefined behaviour.
  VideoProfileRequestSignature far = bare;
  far.widthPixels = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(bare.isEquivalent(far));
}

}  // namespace
}  // namespace vesk::media
