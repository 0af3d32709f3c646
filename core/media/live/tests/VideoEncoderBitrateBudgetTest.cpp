/*
 * Checks how a stream plan's bit rates become an encoder budget. Resolving takes the plan, the
 * negotiated codec profile texts and an optional baseline maximum; a level 3.1 text caps the rates
 * at 10'000'000. The budget must keep minimum, starting and maximum in rising order, and it
 * carries a separate ceiling for the bandwidth estimator. Most inputs come from the real planner,
 * so a change to the profile rates there also shows up here.
 */
#include "core/media/live/VideoEncoderBitrateBudget.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/live/VideoStreamPlanner.h"

namespace vesk::media {
namespace {

using enum VideoStreamProfile;

const std::vector<std::string> kLevel31{"42e01f"};
const std::vector<std::string> kNone{};

// No viewport or receiver limits are given, so the bit rates are the plain constants of the
// profile.
VideoStreamPlan planFor(VideoStreamProfile profile) { return VideoStreamPlanner::plan(profile, 3024, 1964); }

TEST(VideoEncoderBitrateBudgetTest, ResultsForThePlannerProfiles) {
  // Expected values are minimum, starting, maximum, congestion maximum and the limit flag. With
  // the level 3.1 cap, nativeExperimental drops from 24'000'000 and 40'000'000 to 10'000'000,
  // while its minimum of 8'000'000 is already below the cap.
  struct Case {
    VideoStreamProfile profile;
    bool level31;
    VideoEncoderBitrateBudget expected;
  } cases[] = {
      {balanced, false, {1'500'000, 7'000'000, 12'000'000, 12'000'000, false}},
      {balanced, true, {1'500'000, 7'000'000, 10'000'000, 10'000'000, true}},
      {retina, true, {4'000'000, 10'000'000, 10'000'000, 10'000'000, true}},
      {lowLatency, true, {1'000'000, 6'000'000, 10'000'000, 10'000'000, true}},
      {nativeExperimental, true, {8'000'000, 10'000'000, 10'000'000, 10'000'000, true}},
      {nativeExperimental, false, {8'000'000, 24'000'000, 40'000'000, 40'000'000, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << rawValue(c.profile) << (c.level31 ? " level 3.1" : ""));
    const auto budget = VideoEncoderBitrateBudget::resolve(planFor(c.profile), c.level31 ? kLevel31 : kNone);
    EXPECT_EQ(budget, c.expected);
    EXPECT_LE(budget.minimum, budget.starting);
    EXPECT_LE(budget.starting, budget.maximum);
  }
}

// The text must be six characters long and its last two must be 1F in either case. A leading plus
// sign is accepted as one of the six, as in "+0001f", but a minus sign, a 0x prefix or a space is
// not.
TEST(VideoEncoderBitrateBudgetTest, OnlySixHexCharactersWithLevelByte1FSetTheLimit) {
  struct Case {
    const char* id;
    bool limits;
  } cases[] = {
      {"42e01f", true},  {"640C1F", true},  {"42E01F", true},  {"+0001f", true},  {"4d001F", true},
      {"42e034", false},  // level 5.2
      {"42e01", false},   // five characters
      {"42e01g", false},  {"42e01f ", false}, {" 42e01f", false}, {"0x001f", false}, {"-0001f", false},
      {"", false},        {"+", false},       {"1f", false},      {"00001f1f", false},
      {"42e0\xC3\xBF", false},  // six bytes, not hex
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(VideoEncoderBitrateBudget::isLevel31(c.id), c.limits);
    const std::vector<std::string> ids{c.id};
    EXPECT_EQ(VideoEncoderBitrateBudget::resolve(planFor(balanced), ids).hasNegotiatedCodecLimit, c.limits);
  }
}

// One matching text is enough, wherever it stands; a higher level or an unreadable entry before it
// does not stop the search.
TEST(VideoEncoderBitrateBudgetTest, AnyLevel31TextInTheListSetsTheLimit) {
  const std::vector<std::string> ids{"42e034", "42e01g", "42e01f"};
  EXPECT_TRUE(VideoEncoderBitrateBudget::resolve(planFor(balanced), ids).hasNegotiatedCodecLimit);
  EXPECT_FALSE(VideoEncoderBitrateBudget::resolve(planFor(balanced), kNone).hasNegotiatedCodecLimit);
}

// The maximum wins over the minimum: 50'000'000 is lowered to 30'000'000, and the starting rate of
// 1 is then raised to that minimum. With the level cap, the same steps end at 10'000'000.
TEST(VideoEncoderBitrateBudgetTest, AMinimumAboveTheMaximumCollapsesToTheMaximum) {
  auto plan = planFor(nativeExperimental);
  plan.minimumBitrateBps = 50'000'000;
  plan.startingBitrateBps = 1;
  plan.maximumBitrateBps = 30'000'000;
  EXPECT_EQ(VideoEncoderBitrateBudget::resolve(plan, kNone),
            (VideoEncoderBitrateBudget{30'000'000, 30'000'000, 30'000'000, 30'000'000, false}));
  EXPECT_EQ(VideoEncoderBitrateBudget::resolve(plan, kLevel31),
            (VideoEncoderBitrateBudget{10'000'000, 10'000'000, 10'000'000, 10'000'000, true}));
}

// The encoder maximum follows the reduced plan, and the starting rate drops from 10'000'000 to
// 6'000'000 with it. The estimator ceiling is the larger of baseline and plan maximum, 28'000'000
// here, and is cut to 10'000'000 only by the codec level.
TEST(VideoEncoderBitrateBudgetTest, BaselineKeepsTheEstimatorCeilingAtTheUnreducedMaximum) {
  auto reduced = planFor(retina);
  reduced.maximumBitrateBps = 6'000'000;
  const auto limited = VideoEncoderBitrateBudget::resolve(reduced, kLevel31, 28'000'000);
  EXPECT_EQ(limited.maximum, 6'000'000);
  EXPECT_EQ(limited.starting, 6'000'000);
  EXPECT_EQ(limited.congestionMaximum, 10'000'000);
  const auto open = VideoEncoderBitrateBudget::resolve(reduced, kNone, 28'000'000);
  EXPECT_EQ(open.maximum, 6'000'000);
  EXPECT_EQ(open.congestionMaximum, 28'000'000);
  // A baseline below the plan's maximum never lowers the ceiling.
  EXPECT_EQ(VideoEncoderBitrateBudget::resolve(planFor(retina), kNone, 5'000'000).congestionMaximum, 28'000'000);
}

// Half of 999'999 falls just under the floor of 500'000 and is raised to it. The floor in turn
// must not exceed the budget itself, so a budget of 300'000 gives 300'000 and not 500'000.
TEST(VideoEncoderBitrateBudgetTest, EstimatorMinimumIsHalfTheMinimumWithinItsBounds) {
  EXPECT_EQ((VideoEncoderBitrateBudget{4'000'000, 10'000'000, 10'000'000, 10'000'000, true})
                .estimatorMinimumBitrateBps(),
            2'000'000);
  EXPECT_EQ((VideoEncoderBitrateBudget{999'999, 1'000'000, 2'000'000, 2'000'000, false}).estimatorMinimumBitrateBps(),
            500'000);
  EXPECT_EQ((VideoEncoderBitrateBudget{300'000, 300'000, 300'000, 300'000, false}).estimatorMinimumBitrateBps(),
            300'000);
}

}  // namespace
}  // namespace vesk::media
