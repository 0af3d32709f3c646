/*
 * Exercises a watchdog that decides, from activity samples, presentations and a count of decoded
 * frames, whether stalled video needs its renderer rebuilt or its media source restarted. Activity
 * opens a window, and evaluate answers with an action once that window holds enough samples and
 * has lasted the timeout. A recovery closes the window and starts a cooldown, so the tests refill
 * the window before they expect another action. Times are plain arguments, so nothing here waits
 * on a clock.
 */
#include <gtest/gtest.h>

#include "core/pad/media/VideoLivenessWatchdog.h"

namespace vesk::media {
namespace {

using Watchdog = VideoLivenessWatchdog;
using Action = Watchdog::RecoveryAction;

// In microseconds: with a 2 s timeout and a 5 s cooldown, a second stall can come due while the
// first recovery is still cooling down.
constexpr std::uint64_t kTimeout = 2'000'000;
constexpr std::uint64_t kCooldown = 5'000'000;

class VideoLivenessWatchdogTest : public ::testing::Test {
 protected:
  // Both gates are held open here; GatesStopEvaluation calls the watchdog directly to close them
  // one at a time.
  std::optional<Action> evaluate(std::uint64_t now, double frames, bool force = false) {
    return watchdog.evaluate(now, frames, force, true, true);
  }
  // Samples lie one microsecond apart, starting at `now`. The default of three just meets the
  // configured minimum, so the window is due at now + kTimeout.
  void activity(std::uint64_t now, std::optional<double> frames, int samples = 3) {
    for (int i = 0; i < samples; ++i) watchdog.recordActivity(now + static_cast<std::uint64_t>(i), frames);
  }

  Watchdog watchdog{Watchdog::Configuration(3, kTimeout, kCooldown)};
};

TEST(VideoLivenessWatchdogConfigurationTest, SampleCountIsAtLeastOne) {
  EXPECT_EQ(Watchdog::Configuration(0, 1, 1).minimumActivitySamples, 1);
  EXPECT_EQ(Watchdog::Configuration(-5, 1, 1).minimumActivitySamples, 1);
  EXPECT_EQ(Watchdog::Configuration(4, 1, 1).minimumActivitySamples, 4);
}

// Two samples are one short of the minimum, so even 100 s, fifty times the timeout, gives no
// action.
TEST_F(VideoLivenessWatchdogTest, TooFewSamplesNeverRecover) {
  activity(0, 100, 2);
  EXPECT_EQ(evaluate(100'000'000, 500), std::nullopt);
  EXPECT_EQ(watchdog.activitySampleCount(), 2);
}

// A count of 130 is above every recorded sample, so decoding went on without a picture and the
// renderer is rebuilt. A count of 100 is no higher than the first sample, so the source restarts;
// forcing picks the source despite progress.
TEST_F(VideoLivenessWatchdogTest, ActionDependsOnDecodingProgress) {
  struct Case {
    const char* name;
    std::uint64_t now;
    double frames;
    bool force;
    std::optional<Action> expected;
  };
  // The window opens at 0, so 1'999'999 is one microsecond short while 2'000'000 is already due.
  const Case cases[] = {
      {"before the timeout", 1'999'999, 130, false, std::nullopt},
      {"nothing decoded", 2'000'000, 100, false, Action::restartMediaSource},
      {"decoded, not shown", 2'000'000, 130, false, Action::rebuildRenderer},
      {"forced restart", 2'000'000, 130, true, Action::restartMediaSource},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new watchdog for each case keeps the cooldown of one recovery from suppressing the next
    // case.
    Watchdog fresh(Watchdog::Configuration(3, kTimeout, kCooldown));
    fresh.recordActivity(0, 100);
    fresh.recordActivity(1, 120);
    fresh.recordActivity(2, 125);
    EXPECT_EQ(fresh.evaluate(c.now, c.frames, c.force, true, true), c.expected);
    if (c.expected) {
      EXPECT_EQ(fresh.latestRecoveryMicros(), c.now);
      EXPECT_EQ(fresh.activityStartedAtMicros(), std::nullopt);
    }
  }
}

// Samples without a frame count leave nothing to compare the 1'000 with, so progress cannot be
// shown.
TEST_F(VideoLivenessWatchdogTest, WithoutABaselineTheMediaSourceRestarts) {
  activity(0, std::nullopt);
  EXPECT_EQ(evaluate(kTimeout, 1'000), Action::restartMediaSource);
}

// A closed gate only suspends the decision: the window survives both refused calls, so the same
// time still triggers a recovery once the gates are open.
TEST_F(VideoLivenessWatchdogTest, GatesStopEvaluation) {
  activity(0, 100);
  EXPECT_EQ(watchdog.evaluate(kTimeout, 130, false, false, true), std::nullopt);
  EXPECT_EQ(watchdog.evaluate(kTimeout, 130, false, true, false), std::nullopt);
  EXPECT_TRUE(watchdog.activityStartedAtMicros());
  EXPECT_EQ(evaluate(kTimeout, 130), Action::rebuildRenderer);
}

// A presentation at exactly the window's first time already counts as inside it and closes it,
// which leaves nothing to time out at 10 s.
TEST_F(VideoLivenessWatchdogTest, APresentationAtTheWindowStartPreventsRecovery) {
  activity(1'000, 100);
  watchdog.recordPresentation(1'000);
  EXPECT_EQ(watchdog.activityStartedAtMicros(), std::nullopt);
  EXPECT_EQ(evaluate(10'000'000, 100), std::nullopt);
  // A presentation before the window (it closed an earlier one) does not count.
  activity(2'000, 100);
  EXPECT_EQ(evaluate(2'000 + kTimeout, 100), Action::restartMediaSource);
}

// The shorter timeout lets a second stall come due inside the cooldown. Its window opens at
// 500'000 and is evaluated at 1'500'000; the refusal drops the window but leaves the recovery time
// where it was.
TEST(VideoLivenessWatchdogCooldownTest, AStallWithinTheCooldownDiscardsItsWindow) {
  constexpr std::uint64_t kShortTimeout = 500'000;
  Watchdog watchdog(Watchdog::Configuration(3, kShortTimeout, kCooldown));
  auto activity = [&](std::uint64_t now, int samples) {
    for (int i = 0; i < samples; ++i) watchdog.recordActivity(now, 100);
  };
  activity(0, 3);
  ASSERT_EQ(watchdog.evaluate(kShortTimeout, 100, false, true, true), Action::restartMediaSource);
  // A second stall 1 s after the recovery, within the 5 s cooldown.
  activity(kShortTimeout, 3);
  EXPECT_EQ(watchdog.evaluate(kShortTimeout + 1'000'000, 100, false, true, true), std::nullopt);
  EXPECT_EQ(watchdog.activityStartedAtMicros(), std::nullopt);
  EXPECT_EQ(watchdog.latestRecoveryMicros(), kShortTimeout);
  // After the cooldown the next window must reach the sample count and the timeout again.
  const std::uint64_t later = kShortTimeout + kCooldown;
  // `later` is 5'500'000, the first moment after the cooldown. Two samples are too few at
  // 6'000'000; the third completes the count without moving the window's start, so the action is
  // due at 6'000'000 and not one microsecond earlier.
  activity(later, 2);
  EXPECT_EQ(watchdog.evaluate(later + kShortTimeout, 100, false, true, true), std::nullopt);
  activity(later + 1, 1);
  EXPECT_EQ(watchdog.evaluate(later + kShortTimeout - 1, 100, false, true, true), std::nullopt);
  EXPECT_EQ(watchdog.evaluate(later + kShortTimeout, 100, false, true, true), Action::restartMediaSource);
}

// The first recovery is at 2 s. Clearing activity keeps that time, so 4 s is still within the
// cooldown; after a reset the window opened at 4 s may recover at 6 s, although only 4 s have
// passed.
TEST_F(VideoLivenessWatchdogTest, ResetEndsTheCooldownButClearActivityDoesNot) {
  activity(0, 100);
  ASSERT_TRUE(evaluate(kTimeout, 100));
  activity(kTimeout, 100);
  watchdog.clearActivity();
  EXPECT_EQ(watchdog.latestRecoveryMicros(), kTimeout);
  activity(kTimeout, 100);
  EXPECT_EQ(evaluate(2 * kTimeout, 100), std::nullopt);  // still cooling down

  activity(2 * kTimeout, 100);
  watchdog.reset();
  EXPECT_EQ(watchdog.latestRecoveryMicros(), std::nullopt);
  activity(2 * kTimeout, 100);
  EXPECT_EQ(evaluate(3 * kTimeout, 100), Action::restartMediaSource);
}

// A time before the window's start acts as no time elapsed. Plain unsigned subtraction of 5'000
// from 4'000 would wrap to a huge value and time out at once.
TEST_F(VideoLivenessWatchdogTest, TimesBeforeTheWindowOnlyTimeOutWithoutATimeout) {
  activity(5'000, 100);
  EXPECT_EQ(evaluate(4'000, 100), std::nullopt);
  Watchdog immediate(Watchdog::Configuration(1, 0, 0));
  immediate.recordActivity(5'000, std::nullopt);
  EXPECT_EQ(immediate.evaluate(4'000, 0, false, true, true), Action::restartMediaSource);
  // With a latest recovery in the future, any non-zero cooldown blocks.
  Watchdog cooling(Watchdog::Configuration(1, 0, 1));
  // The recovery is stamped 9'000, so at 8'000 no cooldown time has elapsed, which is less than
  // the required 1.
  cooling.recordActivity(9'000, std::nullopt);
  ASSERT_TRUE(cooling.evaluate(9'000, 0, false, true, true));
  cooling.recordActivity(8'000, std::nullopt);
  EXPECT_EQ(cooling.evaluate(8'000, 0, false, true, true), std::nullopt);
}

}  // namespace
}  // namespace vesk::media
