/*
 * Checks the decisions around getting video back on screen: a state machine that tracks which
 * renderer generation may present, a rule for which render command outcomes count as success, and
 * a policy that limits drawable retries. In the state machine a frame of the active generation
 * leads to ready, while missed deadlines escalate from a rebuild to replacing the session. The
 * checks use plain arguments and results, without rendering or timers.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/pad/media/VideoDrawableRetryPolicy.h"
#include "core/pad/media/VideoPresentationRecoveryState.h"

namespace vesk::media {
namespace {

using State = VideoPresentationRecoveryState;
using Phase = State::Phase;
using Result = State::PresentationResult;
using Deadline = State::DeadlineAction;

// Generations on both sides of the active 4 are ignored and leave the phase alone. The first
// matching frame is reported differently from later ones, and a deadline that expires once ready
// asks for nothing.
TEST(VideoPresentationRecoveryStateTest, FirstFrameThenFramesOfTheActiveGenerationOnly) {
  State state(4);
  EXPECT_EQ(state.presented(3), Result::ignoredStale);
  EXPECT_EQ(state.presented(5), Result::ignoredStale);
  EXPECT_EQ(state.phase(), Phase::awaitingFirstFrame);
  EXPECT_EQ(state.presented(4), Result::firstFrame);
  EXPECT_EQ(state.presented(4), Result::frame);
  EXPECT_EQ(state.deadlineExpired(), Deadline::none());
  EXPECT_EQ(state.phase(), Phase::ready);
}

// The first miss moves the active generation from 4 to 5, so a late frame of the old renderer
// cannot complete the recovery.
TEST(VideoPresentationRecoveryStateTest, MissedDeadlinesRebuildOnceThenReplaceTheSession) {
  State state(4);
  EXPECT_EQ(state.deadlineExpired(), Deadline::rebuildRendererAndRestartMedia(5));
  EXPECT_EQ(state.phase(), Phase::recovering);
  EXPECT_EQ(state.presented(4), Result::ignoredStale);
  EXPECT_EQ(state.presented(5), Result::recoveryCompleted);
  EXPECT_EQ(state.phase(), Phase::ready);

  // A second miss with no frame in between is terminal: frames, deadlines and new recoveries then
  // have no effect. A reset leaves that phase and must give a state equal to a newly built one.
  State failing(4);
  ASSERT_EQ(failing.deadlineExpired(), Deadline::rebuildRendererAndRestartMedia(5));
  EXPECT_EQ(failing.deadlineExpired(), Deadline::replaceSession());
  EXPECT_EQ(failing.phase(), Phase::terminal);
  EXPECT_EQ(failing.presented(5), Result::ignoredStale);
  EXPECT_EQ(failing.deadlineExpired(), Deadline::none());
  EXPECT_FALSE(failing.beginRecovery(9));
  failing.reset(9);
  EXPECT_EQ(failing, State(9));
  EXPECT_EQ(failing.presented(9), Result::firstFrame);
}

// A recovery needs a generation strictly above the active one: with 4 active, 4 and 2 are refused
// and 6 is taken.
TEST(VideoPresentationRecoveryStateTest, GenerationsOnlyMoveForward) {
  State state(4);
  ASSERT_EQ(state.presented(4), Result::firstFrame);
  EXPECT_FALSE(state.beginRecovery(4));
  EXPECT_FALSE(state.beginRecovery(2));
  EXPECT_EQ(state.phase(), Phase::ready);
  EXPECT_TRUE(state.beginRecovery(6));
  EXPECT_EQ(state.phase(), Phase::recovering);
  EXPECT_EQ(state.activeRendererGeneration(), 6u);

  // Adopting a generation also ignores lower numbers, but it keeps the phase, so the first frame
  // of 8 completes the recovery begun with 6.
  state.adoptRendererGeneration(3);
  EXPECT_EQ(state.activeRendererGeneration(), 6u);
  state.adoptRendererGeneration(8);
  EXPECT_EQ(state.activeRendererGeneration(), 8u);
  EXPECT_EQ(state.phase(), Phase::recovering);
  EXPECT_EQ(state.presented(8), Result::recoveryCompleted);

  state.markTerminal();
  EXPECT_EQ(state.presented(8), Result::ignoredStale);
}

// Adding one to the largest 64-bit value wraps to 0. The inequalities show that the generation and
// the kind of action take part in comparison, which the deadline checks above rely on.
TEST(VideoPresentationRecoveryStateTest, RebuildGenerationWrapsToZero) {
  State state(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(state.deadlineExpired(), Deadline::rebuildRendererAndRestartMedia(0));
  EXPECT_NE(Deadline::rebuildRendererAndRestartMedia(1), Deadline::rebuildRendererAndRestartMedia(2));
  EXPECT_NE(Deadline::none(), Deadline::replaceSession());
}

TEST(VideoRenderCommandCompletionPolicyTest, OnlyCompletedCounts) {
  using O = VideoRenderCommandOutcome;
  EXPECT_TRUE(VideoRenderCommandCompletionPolicy::isSuccessful(O::completed));
  EXPECT_FALSE(VideoRenderCommandCompletionPolicy::isSuccessful(O::incomplete));
  EXPECT_FALSE(VideoRenderCommandCompletionPolicy::isSuccessful(O::failed));
  EXPECT_FALSE(VideoRenderCommandCompletionPolicy::isSuccessful(O::cancelled));
}

// The age of 0.25 is exact in binary floating point, so rounding cannot tip this case; the
// refusals below use an age of 0.26. A repeat is recognised by timestamp and arrival together.
TEST(VideoDrawableRetryPolicyTest, RetriesAFreshFrameOnce) {
  VideoDrawableRetryPolicy policy;
  const std::pair<std::uint64_t, std::uint64_t> same{7, 7};
  EXPECT_TRUE(policy.shouldRetry(true, true, same, same, 100, 10.0, 10.25));
  EXPECT_EQ(policy.lastRetriedTimestamp(), 100);
  EXPECT_FALSE(policy.shouldRetry(true, true, same, same, 100, 10.0, 10.25));
  // The same timestamp with another arrival is another frame.
  EXPECT_TRUE(policy.shouldRetry(true, true, same, same, 100, 10.125, 10.25));
}

// Each row spoils one condition of a call that would otherwise be granted.
TEST(VideoDrawableRetryPolicyTest, RefusalsChangeNothing) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::pair<std::uint64_t, std::uint64_t> same{1, 1};
  const std::pair<std::uint64_t, std::uint64_t> moved{1, 2};
  struct Case {
    const char* name;
    bool first, second;
    std::pair<std::uint64_t, std::uint64_t> a, b;
    double arrival, now;
  };
  const Case cases[] = {
      {"first condition", false, true, same, same, 10, 10.1},
      {"second condition", true, false, same, same, 10, 10.1},
      {"first identity", true, true, moved, same, 10, 10.1},
      {"second identity", true, true, same, moved, 10, 10.1},
      {"too old", true, true, same, same, 10, 10.26},
      {"from the future", true, true, same, same, 10.2, 10.1},
      {"NaN arrival", true, true, same, same, kNaN, 10.1},
      {"infinite now", true, true, same, same, 10, std::numeric_limits<double>::infinity()},
  };
  // A refusal must leave no record, or a later valid attempt for the same frame would look already
  // retried.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoDrawableRetryPolicy policy;
    EXPECT_FALSE(policy.shouldRetry(c.first, c.second, c.a, c.b, 5, c.arrival, c.now));
    EXPECT_EQ(policy.lastRetriedTimestamp(), std::nullopt);
    EXPECT_EQ(policy.lastRetriedArrival(), std::nullopt);
  }
}

}  // namespace
}  // namespace vesk::media
