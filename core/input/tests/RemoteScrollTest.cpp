/*
 * Covers remote scrolling from incoming samples to the fling that follows a release.
 * RemoteScrollReconciler turns samples with running totals into the deltas to post, dropping
 * repeats and repairing phases; two tests feed it lists of steps through replay, which keeps one
 * reconciler per list because each result depends on the samples before. ScrollMomentumState
 * produces the samples of a fling from a decaying velocity, and ScrollMomentumLaunchPolicy picks
 * the velocity to start with.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <vector>

#include "core/input/RemoteScrollReconciler.h"
#include "core/input/ScrollMomentum.h"

namespace vesk::input {
namespace {

using P = RemoteScrollPhase;

// With the delta left at 1, a posted value such as 15 can only come from the totals.
RemoteScrollSample sample(std::uint64_t gesture, std::uint64_t id, double cumulativeY, P phase, double deltaY = 1) {
  return RemoteScrollSample::make(0, deltaY, phase, gesture, id, 0.0, cumulativeY, 77);
}

struct Step {
  RemoteScrollSample in;
  std::optional<double> postedDeltaY;  // none: dropped
  P postedPhase = P::legacy;
};

void replay(const std::vector<Step>& steps) {
  RemoteScrollReconciler reconciler;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto out = reconciler.reconcile(steps[i].in);
    // A mismatch must end the replay here, since the lines below dereference both optionals.
    ASSERT_EQ(out.has_value(), steps[i].postedDeltaY.has_value());
    if (!out) continue;
    EXPECT_EQ(out->deltaY, *steps[i].postedDeltaY);
    EXPECT_EQ(out->phase, steps[i].postedPhase);
    EXPECT_EQ(out->gestureID, steps[i].in.gestureID);
    EXPECT_EQ(out->sampleID, steps[i].in.sampleID);
    EXPECT_EQ(out->cumulativeY, steps[i].in.cumulativeY);
    EXPECT_EQ(out->detectedAtMicros, steps[i].in.detectedAtMicros);
  }
}

TEST(RemoteScrollReconcilerTest, PostsDifferencesOfTotalsAndDropsDuplicates) {
  replay({{sample(5, 1, 10, P::began), 10, P::began},
          {sample(5, 2, 25, P::changed), 15, P::changed},
          {sample(5, 2, 25, P::changed), std::nullopt},
          {sample(5, 3, 30, P::ended), 5, P::ended}});
}

TEST(RemoteScrollReconcilerTest, RepairsTheFirstPhaseOfAGestureWhoseStartWasLost) {
  // Gesture 6 first appears as changed with total 40, so the whole 40 is posted as began. After
  // that, gesture 5 is out of date and dropped even with a higher sample id, and total 41 posts 41
  // - 40 = 1.
  replay({{sample(5, 1, 10, P::began), 10, P::began},
          {sample(6, 4, 40, P::changed), 40, P::began},
          {sample(5, 9, 90, P::changed), std::nullopt},
          {sample(6, 5, 41, P::changed), 1, P::changed}});
  // A lost momentum start is repaired likewise. In the list after this one, sample 4 repeats the
  // total 10 under a new id, so it is posted with delta 0 and its end phase gets through.
  replay({{sample(7, 1, 12, P::momentumChanged), 12, P::momentumBegan},
          {sample(7, 2, 20, P::momentumChanged), 8, P::momentumChanged}});
  // A momentum sample after a plain phase of the same gesture starts the momentum.
  replay({{sample(8, 1, 5, P::changed), 5, P::began},
          {sample(8, 2, 9, P::momentumChanged), 4, P::momentumBegan},
          {sample(8, 3, 10, P::momentumChanged), 1, P::momentumChanged},
          {sample(8, 4, 10, P::momentumEnded), 0, P::momentumEnded}});
}

TEST(RemoteScrollReconcilerTest, PassesAnonymousSamplesAndDropsNonFiniteOnes) {
  RemoteScrollReconciler reconciler;
  ASSERT_TRUE(reconciler.reconcile(sample(5, 1, 10, P::began)));
  // This copy, taken after one accepted sample, shows below that neither passed-through nor
  // refused samples change the state.
  const RemoteScrollReconciler before = reconciler;
  const auto anonymous = RemoteScrollSample::make(0, -3, P::legacy, 0, 0, std::nullopt, std::nullopt, 1);
  EXPECT_EQ(reconciler.reconcile(anonymous), anonymous);
  const auto noSampleID = RemoteScrollSample::make(0, 2, P::changed, 5, 0, std::nullopt, std::nullopt, 1);
  EXPECT_EQ(reconciler.reconcile(noSampleID), noSampleID);
  EXPECT_EQ(reconciler, before);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The last sample has no ids and would otherwise pass through unchanged, so the check for finite
  // values has to come before that shortcut.
  const std::vector<RemoteScrollSample> bad = {
      RemoteScrollSample::make(0, 1, P::changed, 5, 2, 0.0, nan, 1),
      RemoteScrollSample::make(0, 1, P::changed, 5, 2, inf, 11.0, 1),
      RemoteScrollSample::make(nan, 1, P::changed, 5, 2, 0.0, 11.0, 1),
      RemoteScrollSample::make(0, -inf, P::changed, 0, 0, 0.0, 11.0, 1),
  };
  for (const auto& s : bad) EXPECT_EQ(reconciler.reconcile(s), std::nullopt);
  EXPECT_EQ(reconciler, before);
}

TEST(RemoteScrollSampleTest, MissingTotalsTakeTheDeltaAndPhasesRoundTrip) {
  const auto s = RemoteScrollSample::make(2, 3, P::changed, 1, 1, std::nullopt, 9.0, 0);
  EXPECT_EQ(s.cumulativeX, 2);
  EXPECT_EQ(s.cumulativeY, 9);
  EXPECT_EQ(remoteScrollPhaseFromRaw(7), P::momentumEnded);
  EXPECT_EQ(remoteScrollPhaseFromRaw(8), std::nullopt);
  EXPECT_EQ(nlohmann::json(P::momentumBegan).dump(), "5");
  EXPECT_EQ(nlohmann::json::parse("4").get<P>(), P::cancelled);
  EXPECT_THROW(nlohmann::json::parse("8").get<P>(), nlohmann::json::exception);
}

TEST(ScrollMomentumStateTest, StepsDecayAndStop) {
  auto state = ScrollMomentumState::make(600, 0);
  // The expected distance of 30 is what 600 covers in 0.05 s, not the 60 of the full 0.1 s. It
  // rests on the velocity before the decay to about 467.2.
  const auto first = state.step(0.1);
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(first->deltaX, 30);
  EXPECT_EQ(first->deltaY, 0);
  EXPECT_EQ(first->phase, P::momentumChanged);
  EXPECT_EQ(first->cumulativeX, first->deltaX);
  EXPECT_EQ(first->gestureID, 0u);
  EXPECT_NEAR(state.velocityX, 467.2, 0.05);

  for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    auto s = ScrollMomentumState::make(600, 0);
    EXPECT_EQ(s.step(bad), std::nullopt) << bad;
    // A refused step must not decay the velocity either.
    EXPECT_EQ(s.velocityX, 600);
  }
  auto slow = ScrollMomentumState::make(10, 10);
  EXPECT_FALSE(slow.isMoving());
  EXPECT_EQ(slow.step(0.016), std::nullopt);

  // A fling always comes to rest.
  auto fling = ScrollMomentumState::make(6000, -6000);
  // The step limit turns a fling that never stops into a failed test instead of an endless loop.
  int steps = 0;
  while (fling.step(1.0 / 60) && steps < 10'000) ++steps;
  EXPECT_LT(steps, 10'000);
  EXPECT_FALSE(fling.isMoving());
}

TEST(ScrollMomentumStateTest, LimitsVelocities) {
  EXPECT_EQ(ScrollMomentumState::make(-7000, 7000), (ScrollMomentumState{-6000, 6000}));
  EXPECT_EQ(ScrollMomentumState::make(-6000, 5999), (ScrollMomentumState{-6000, 5999}));
  // NaN survives the limiting instead of turning into a bound, and counts as not moving.
  const auto withNaN = ScrollMomentumState::make(std::numeric_limits<double>::quiet_NaN(), 100);
  EXPECT_TRUE(std::isnan(withNaN.velocityX));
  EXPECT_FALSE(withNaN.isMoving());
}

TEST(ScrollMomentumLaunchPolicyTest, ChoosesTheLaunchVelocity) {
  using V = ScrollMomentumLaunchPolicy::Velocity;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::uint64_t since;
    V release, recent, expected;
  };
  // A release of 100 is used directly, while one of 50 gives no momentum at all. A release of 1 or
  // less, or a non-finite one, falls back to the recent velocity, which must be at most 80,000 µs
  // old, finite in both components and fast enough: 96 passes, 50 does not.
  const std::vector<Case> cases = {
      {"fast release", 0, {100, 0}, {0, 0}, {100, 0}},
      {"slow release ignores a fast recent velocity", 10'000, {50, 0}, {500, 0}, {0, 0}},
      {"stopped finger, recent 50 ms ago", 50'000, {0.5, 0}, {200, 0}, {200, 0}},
      {"stopped finger, recent 90 ms ago", 90'000, {0.5, 0}, {200, 0}, {0, 0}},
      {"stopped finger, recent exactly 80 ms ago", 80'000, {0, 1}, {0, -96}, {0, -96}},
      {"non-finite release falls back to recent", 1, {nan, 0}, {0, 300}, {0, 300}},
      {"slow recent", 1, {0, 0}, {50, 0}, {0, 0}},
      {"non-finite recent", 1, {0, 0}, {nan, 500}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScrollMomentumLaunchPolicy::launchVelocity(c.since, c.release, c.recent), c.expected);
  }
}

}  // namespace
}  // namespace vesk::input
