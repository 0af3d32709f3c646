/*
 * Exercises two ways of planning a move between Mac Spaces, and the preference and system version
 * that gate fast switching. Both plans are made from a snapshot of a display's Spaces and a target
 * id, then fed newer snapshots. The navigation plan answers each one with the next single move,
 * whereas the burst plan fixes a signed step count up front and afterwards only judges progress.
 * Snapshots come from two small builders and are altered one detail at a time.
 */
#include <gtest/gtest.h>

#include "core/input/desktop/MacSpaceBurstPlan.h"
#include "core/input/desktop/MacSpaceNavigationPlan.h"
#include "core/input/desktop/MacSpaceSwitchPolicy.h"

namespace vesk::input {
namespace {

using Step = MacSpaceNavigationPlan::Step;
using Obs = MacSpaceBurstPlan::Observation;

// `count` desktops with ids 101, 102, ...; the current one at `currentIndex`.
MacSpacesTopology desktops(std::size_t count, std::size_t currentIndex, std::string display = "D1") {
  // The current id starts as 0 and is set once the list exists. `at` throws if `currentIndex` is
  // outside the list, so a mistaken test setup cannot go unnoticed.
  MacSpacesTopology topology{std::move(display), 0, {}};
  for (std::size_t i = 0; i < count; ++i) {
    topology.spaces.push_back({101 + i, "デスクトップ" + std::to_string(i + 1), false});
  }
  topology.currentID = topology.spaces.at(currentIndex).id;
  return topology;
}

// Takes the topology by value, so the caller's snapshot stays as it was and can serve as the base
// for further variants.
MacSpacesTopology withCurrent(MacSpacesTopology topology, std::size_t index) {
  topology.currentID = topology.spaces.at(index).id;
  return topology;
}

// The limit is on distance, in both directions: from index 0, index 16 is reachable and 17 is not;
// from index 17, index 1 is reachable and 0 is not. Target and current Space must both be in the
// list.
TEST(MacSpaceNavigationPlanTest, ReachesAtMost16Positions) {
  const auto topology = desktops(20, 0);
  EXPECT_TRUE(MacSpaceNavigationPlan::make(topology, 101 + 16));
  EXPECT_FALSE(MacSpaceNavigationPlan::make(topology, 101 + 17));
  const auto fromEnd = desktops(20, 17);
  EXPECT_TRUE(MacSpaceNavigationPlan::make(fromEnd, 101 + 1));
  EXPECT_FALSE(MacSpaceNavigationPlan::make(fromEnd, 101 + 0));
  // Being at the target already gives a plan here, whereas a burst plan is refused for zero steps.
  EXPECT_TRUE(MacSpaceNavigationPlan::make(topology, 101));  // distance 0
  EXPECT_FALSE(MacSpaceNavigationPlan::make(topology, 999));
  auto noCurrent = topology;
  noCurrent.currentID = 999;
  EXPECT_FALSE(MacSpaceNavigationPlan::make(noCurrent, 101));
}

TEST(MacSpaceNavigationPlanTest, NextStepMovesTowardsTheTarget) {
  const auto topology = desktops(6, 3);
  const auto plan = MacSpaceNavigationPlan::make(topology, 102);  // index 1
  ASSERT_TRUE(plan);
  // The id in a move is the neighbour that the single step should land on, not the final target:
  // from index 3 towards index 1 that is 103 at index 2.
  EXPECT_EQ(plan->nextStep(topology), Step::move(MacSystemGesture::previousDesktop, 103));
  EXPECT_EQ(plan->nextStep(withCurrent(topology, 2)), Step::move(MacSystemGesture::previousDesktop, 102));
  EXPECT_EQ(plan->nextStep(withCurrent(topology, 1)), Step::arrived());
  // The direction is worked out afresh from each snapshot, so overshooting to index 0 turns the
  // plan back to the right.
  EXPECT_EQ(plan->nextStep(withCurrent(topology, 0)), Step::move(MacSystemGesture::nextDesktop, 102));

  // The added Space and the swapped pair lie outside the stretch from index 3 to 1, yet both
  // invalidate the plan: the whole list of ids must keep its order.
  auto added = topology;
  added.spaces.push_back({999, "new", false});
  EXPECT_EQ(plan->nextStep(added), Step::invalid());
  auto reordered = topology;
  std::swap(reordered.spaces[4], reordered.spaces[5]);
  EXPECT_EQ(plan->nextStep(reordered), Step::invalid());
  EXPECT_EQ(plan->nextStep(desktops(6, 3, "D2")), Step::invalid());
  auto unknownCurrent = topology;
  unknownCurrent.currentID = 5;
  EXPECT_EQ(plan->nextStep(unknownCurrent), Step::invalid());
  // A renamed Space does not disturb single moves (only identifiers count).
  auto renamed = topology;
  renamed.spaces[0].title = "renamed";
  EXPECT_EQ(plan->nextStep(renamed), Step::move(MacSystemGesture::previousDesktop, 103));
}

TEST(MacSpaceBurstPlanTest, NeedsOneTo16StepsAndCleanIdentifiers) {
  const auto topology = desktops(20, 2);
  EXPECT_FALSE(MacSpaceBurstPlan::make(topology, 103));  // the current Space
  const auto right = MacSpaceBurstPlan::make(desktops(20, 0), 101 + 16);
  ASSERT_TRUE(right);
  // Positive steps go right and negative ones left.
  EXPECT_EQ(right->signedSteps(), 16);
  const auto left = MacSpaceBurstPlan::make(desktops(20, 16), 101);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->signedSteps(), -16);
  EXPECT_FALSE(MacSpaceBurstPlan::make(desktops(20, 0), 101 + 17));
  EXPECT_FALSE(MacSpaceBurstPlan::make(topology, 999));

  // Neither altered Space lies between the current index 2 and the target index 0, so ids are
  // checked over the whole list. An id of 0 is refused, and so is a repeated one, which here would
  // also make the target ambiguous.
  auto zero = topology;
  zero.spaces[5].id = 0;
  EXPECT_FALSE(MacSpaceBurstPlan::make(zero, 101));
  auto duplicate = topology;
  duplicate.spaces[5].id = 101;
  EXPECT_FALSE(MacSpaceBurstPlan::make(duplicate, 101));
}

TEST(MacSpaceBurstPlanTest, ObservesMonotonicProgressWithinTheRange) {
  const auto topology = desktops(8, 1);
  auto plan = MacSpaceBurstPlan::make(topology, 105);  // index 1 → 4
  ASSERT_TRUE(plan);
  // Passes the same Space as the display's current and as the focused one, so that only the
  // position varies.
  auto at = [&](std::size_t index) { return plan->observe(withCurrent(topology, index), 101 + index); };
  EXPECT_EQ(at(1), Obs::moving);
  EXPECT_EQ(at(2), Obs::moving);
  EXPECT_EQ(at(2), Obs::moving);  // staying is allowed
  EXPECT_EQ(plan->lastIndex(), 2);
  // A refused observation does not move `lastIndex`. The next check then goes from 2 straight to
  // 4, showing that a snapshot may skip Spaces as long as progress goes forwards and stops at the
  // target.
  EXPECT_EQ(at(1), Obs::invalid);  // backwards
  EXPECT_EQ(plan->lastIndex(), 2);
  EXPECT_EQ(at(4), Obs::arrived);
  EXPECT_EQ(at(4), Obs::arrived);
  EXPECT_EQ(at(5), Obs::invalid);  // beyond the target

  // For a leftward plan the same rules are mirrored: after index 4, index 5 is backwards and index
  // 1 is past the target. Reaching index 2 still counts as arrived after those two refusals.
  auto leftward = MacSpaceBurstPlan::make(desktops(8, 6), 103);  // index 6 → 2
  ASSERT_TRUE(leftward);
  const auto base = desktops(8, 6);
  EXPECT_EQ(leftward->observe(withCurrent(base, 4), 105), Obs::moving);
  EXPECT_EQ(leftward->observe(withCurrent(base, 5), 106), Obs::invalid);
  EXPECT_EQ(leftward->observe(withCurrent(base, 1), 102), Obs::invalid);
  EXPECT_EQ(leftward->observe(withCurrent(base, 2), 103), Obs::arrived);
}

TEST(MacSpaceBurstPlanTest, AnyChangeOfTheSpacesIsInvalid) {
  const auto topology = desktops(8, 1);
  struct Case {
    const char* name;
    MacSpacesTopology observed;
    std::uint64_t focused;
  };
  // Index 2 with focus 103 would be valid progress from 1 to 4, so each altered detail alone
  // causes the refusal. Titles and full-screen flags count here even on Space 6, beyond the
  // target, while the navigation plan ignores a rename.
  auto renamed = withCurrent(topology, 2);
  renamed.spaces[6].title = "Editor + Viewer";
  auto fullScreen = withCurrent(topology, 2);
  fullScreen.spaces[6].isFullScreen = true;
  auto otherDisplay = withCurrent(desktops(8, 1, "D2"), 2);
  const std::vector<Case> cases = {
      {"title changed", renamed, 103},
      {"full-screen flag changed", fullScreen, 103},
      {"other display", otherDisplay, 103},
      {"display's current Space is not the focused one", withCurrent(topology, 2), 104},
      {"focused Space unknown", [&] {
         // Current and focused id agree on 999, so the mismatch rule does not apply; the
         // observation fails because 999 is not in the list.
         auto t = topology;
         t.currentID = 999;
         return t;
       }(), 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Observing changes the plan's progress, so each case gets a fresh one and cannot be affected
    // by the case before it.
    auto plan = MacSpaceBurstPlan::make(topology, 105);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->observe(c.observed, c.focused), Obs::invalid);
  }
}

// A missing preference means on, but a stored value of another type means off: neither "yes" nor
// the integer 1 is taken as true.
TEST(MacSpaceSwitchPolicyTest, ReadsTheUsersSwitch) {
  runtime::MemoryPreferencesStore defaults;
  EXPECT_TRUE(MacSpaceSwitchPolicy::isEnabled(defaults));
  ASSERT_TRUE(defaults.set("fastSpaceSwitchEnabled", false));
  EXPECT_FALSE(MacSpaceSwitchPolicy::isEnabled(defaults));
  ASSERT_TRUE(defaults.set("fastSpaceSwitchEnabled", true));
  EXPECT_TRUE(MacSpaceSwitchPolicy::isEnabled(defaults));
  ASSERT_TRUE(defaults.set("fastSpaceSwitchEnabled", "yes"));
  EXPECT_FALSE(MacSpaceSwitchPolicy::isEnabled(defaults));
  ASSERT_TRUE(defaults.set("fastSpaceSwitchEnabled", 1));
  EXPECT_FALSE(MacSpaceSwitchPolicy::isEnabled(defaults));

  // Support is limited at both ends: 28 is refused just as 25 is, so a newer major version is not
  // accepted automatically.
  for (int v : {25, 28, 0}) EXPECT_FALSE(MacSpaceSwitchPolicy::supportsOSMajorVersion(v)) << v;
  for (int v : {26, 27}) EXPECT_TRUE(MacSpaceSwitchPolicy::supportsOSMajorVersion(v)) << v;
}

}  // namespace
}  // namespace vesk::input
