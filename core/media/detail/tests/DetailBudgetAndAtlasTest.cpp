/*
 * Checks the pure rules behind the detail plane with fixed numbers: the bitrate budget, the token
 * bucket, the receiver's epoch and generation gate, the plane and tile sizes, and the row padding
 * of the staging buffer. Time is passed in as plain microseconds, so nothing waits on a clock.
 * Most expectations sit on either side of a limit, so a changed constant shows up as a failure
 * here.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/detail/DetailAtlasAllocationPolicy.h"
#include "core/media/detail/DetailFusionBudgetPolicy.h"
#include "core/media/detail/DetailFusionReceiverGate.h"
#include "core/media/detail/DetailFusionTokenBucket.h"
#include "core/media/detail/DetailTextureStagingLayout.h"

namespace vesk::media {
namespace {

// The baseline that allows detail: 15 % of 10 Mbit/s is 1.5 Mbit/s, below both the 2 Mbit/s cap
// and the 20 Mbit/s of headroom.
DetailFusionBudgetInput stillInput() {
  DetailFusionBudgetInput input;
  input.estimatedAvailableBitrateBps = 10'000'000;
  input.baseVideoBitrateBps = 8'000'000;
  input.contentState = RetinaFlowState::detailRefinement;
  return input;
}

// Verify that the budget takes 15 % of the estimate, capped at 2 Mbit/s and at the headroom under
// the 28 Mbit/s ceiling, and is 0 unless every condition allows detail.
TEST(DetailFusionBudgetPolicyTest, SharesTheLinkOnlyWhileEverythingAllowsIt) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(DetailFusionBudgetInput&);
    std::int64_t budget;
  };
  const Case cases[] = {
      {"15 percent of 10 Mbit/s", [](DetailFusionBudgetInput&) {}, 1'500'000},
      {"capped at 2 Mbit/s", [](DetailFusionBudgetInput& i) { i.estimatedAvailableBitrateBps = 20'000'000; }, 2'000'000},
      {"share truncated", [](DetailFusionBudgetInput& i) { i.estimatedAvailableBitrateBps = 7; }, 1},
      {"headroom under the ceiling",
       [](DetailFusionBudgetInput& i) {
         // 15 % would be 3 Mbit/s and the cap 2 Mbit/s, but only 28 − 27 = 1 Mbit/s is left under
         // the ceiling, and the smallest wins.
         i.estimatedAvailableBitrateBps = 20'000'000;
         i.baseVideoBitrateBps = 27'000'000;
       },
       1'000'000},
      {"base at the ceiling", [](DetailFusionBudgetInput& i) { i.baseVideoBitrateBps = 28'000'000; }, 0},
      {"base over the ceiling", [](DetailFusionBudgetInput& i) { i.baseVideoBitrateBps = 28'000'001; }, 0},
      {"negative base counts as 0",
       [](DetailFusionBudgetInput& i) {
         // With the base taken as 0 the headroom is 28 Mbit/s; 15 % of the estimate is 150 Mbit/s,
         // so the cap decides.
         i.baseVideoBitrateBps = -5;
         i.estimatedAvailableBitrateBps = 1'000'000'000;
       },
       2'000'000},
      {"no estimate", [](DetailFusionBudgetInput& i) { i.estimatedAvailableBitrateBps.reset(); }, 0},
      {"zero estimate", [](DetailFusionBudgetInput& i) { i.estimatedAvailableBitrateBps = 0; }, 0},
      {"settling", [](DetailFusionBudgetInput& i) { i.contentState = RetinaFlowState::settling; }, 0},
      {"input active", [](DetailFusionBudgetInput& i) { i.inputActive = true; }, 0},
      {"network constrained",
       [](DetailFusionBudgetInput& i) { i.networkPressure = RetinaFlowNetworkPressure::constrained; }, 0},
      {"thermal fair", [](DetailFusionBudgetInput& i) { i.thermalPressure = FusionThermalPressure::fair; }, 1'500'000},
      {"thermal serious", [](DetailFusionBudgetInput& i) { i.thermalPressure = FusionThermalPressure::serious; }, 0},
      {"thermal critical", [](DetailFusionBudgetInput& i) { i.thermalPressure = FusionThermalPressure::critical; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new baseline, so changes do not carry over.
    DetailFusionBudgetInput input = stillInput();
    c.change(input);
    EXPECT_EQ(DetailFusionBudgetPolicy::budget(input), c.budget);
  }
}

// Verify that the bucket starts full, refills at rate ÷ 8 bytes per second up to its capacity,
// keeps a refill that was not enough, and refuses odd requests without touching its state.
TEST(DetailFusionTokenBucketTest, MetersBytesAgainstTheRate) {
  constexpr std::uint64_t t = 5'000'000;
  DetailFusionTokenBucket bucket = DetailFusionTokenBucket::make(t);
  // No time has passed since the bucket was made, so all 375,000 bytes come from the initial fill.
  EXPECT_TRUE(bucket.consume(375'000, t, 1));
  EXPECT_EQ(bucket.availableBytes, 0);
  // One second at 2,000,000 bits per second refills exactly the 250,000 bytes asked for.
  EXPECT_TRUE(bucket.consume(250'000, t + 1'000'000, 2'000'000));
  EXPECT_EQ(bucket.availableBytes, 0);

  EXPECT_FALSE(bucket.consume(1'000, t + 1'002'000, 2'000'000));  // 500 bytes refilled
  EXPECT_EQ(bucket.availableBytes, 500);
  // The refill time moves on even though the request was refused; otherwise the same 2 ms would be
  // credited again.
  EXPECT_EQ(bucket.lastRefillMicros, t + 1'002'000);

  // The zero-byte and zero-rate requests come at a later time, so a refill made before their
  // refusal would show up in the comparison.
  const DetailFusionTokenBucket before = bucket;
  EXPECT_FALSE(bucket.consume(1, t, 2'000'000)) << "a time before the last refill";
  EXPECT_FALSE(bucket.consume(0, t + 2'000'000, 2'000'000));
  EXPECT_FALSE(bucket.consume(1, t + 2'000'000, 0));
  EXPECT_EQ(bucket, before);

  // Almost 99 seconds would refill over 24 million bytes; the bucket stops at 375,000, one byte
  // short of the request.
  EXPECT_FALSE(bucket.consume(375'001, t + 100'000'000, 2'000'000)) << "more than the capacity never fits";
  EXPECT_EQ(bucket.availableBytes, 375'000);
}

// Verify that the gate only moves forward and that a new epoch accepts its first generation.
TEST(DetailFusionReceiverGateTest, MovesOnlyForward) {
  DetailFusionReceiverGate gate;
  gate.advanceViewportEpoch(3);
  EXPECT_EQ(gate, (DetailFusionReceiverGate{3, 0}));
  EXPECT_TRUE(gate.advanceGeneration(7, 3).ok());
  EXPECT_EQ(gate.advanceGeneration(7, 3).error(), DetailFusionError::staleGeneration);
  EXPECT_EQ(gate.advanceGeneration(6, 3).error(), DetailFusionError::staleGeneration);
  // A higher generation does not help while its epoch differs from the gate's.
  EXPECT_EQ(gate.advanceGeneration(100, 4).error(), DetailFusionError::staleViewport);
  EXPECT_TRUE(gate.matches(3, 7));

  // Neither an older nor an equal epoch may reset the generation, which stays at 7.
  gate.advanceViewportEpoch(2);
  gate.advanceViewportEpoch(3);
  EXPECT_EQ(gate, (DetailFusionReceiverGate{3, 7}));
  gate.advanceViewportEpoch(4);
  EXPECT_EQ(gate, (DetailFusionReceiverGate{4, 0}));
  // Generation 1 is accepted although epoch 3 had reached 7, because the new epoch starts again
  // from 0.
  EXPECT_TRUE(gate.advanceGeneration(1, 4).ok());
}

// Verify the plane size limits and the resident cost.
TEST(DetailAtlasAllocationPolicyTest, PlansPlanesWithinTheBudget) {
  // 2048 × 2048 is 4,194,304 pixels, so the resident cost works out at 5 bytes per pixel.
  EXPECT_EQ(DetailAtlasAllocationPolicy::plan(2048, 2048), (DetailAtlasPlan{2048, 2048, 20'971'520}));
  // 5,032,960 pixels still fit, while the 5,033,984 of 2048 × 2458 below do not.
  EXPECT_TRUE(DetailAtlasAllocationPolicy::plan(2560, 1966));
  EXPECT_TRUE(DetailAtlasAllocationPolicy::plan(16'384, 307));  // 5,029,888 pixels
  EXPECT_FALSE(DetailAtlasAllocationPolicy::plan(16'384, 308));  // 5,046,272 pixels
  EXPECT_FALSE(DetailAtlasAllocationPolicy::plan(2048, 2458));
  EXPECT_FALSE(DetailAtlasAllocationPolicy::plan(5'033'165, 1));
  // Few pixels, but one side is over 16,384; the next line sits exactly on that limit.
  EXPECT_FALSE(DetailAtlasAllocationPolicy::plan(16'385, 1));
  EXPECT_TRUE(DetailAtlasAllocationPolicy::plan(16'384, 1));
  EXPECT_FALSE(DetailAtlasAllocationPolicy::plan(0, 10));
  // The product of two negative sides is positive, so the sides have to be checked before the
  // area.
  EXPECT_FALSE(DetailAtlasAllocationPolicy::plan(-1, -1));

  const DetailAtlasPlan plan{100, 100, 50'000};
  EXPECT_TRUE(DetailAtlasAllocationPolicy::requiresAllocation(std::nullopt, 1, plan, 1));
  EXPECT_FALSE(DetailAtlasAllocationPolicy::requiresAllocation(plan, 1, plan, 1));
  // The same plan still needs a new allocation when the number that goes with it changes.
  EXPECT_TRUE(DetailAtlasAllocationPolicy::requiresAllocation(plan, 1, plan, 2));
  EXPECT_TRUE(DetailAtlasAllocationPolicy::requiresAllocation(plan, 1, DetailAtlasPlan{100, 101, 50'500}, 1));
}

// Verify the tile grid: row after row, clipped at the edges, with the tile size clamped.
TEST(DetailTileRegionTest, CutsThePlaneIntoClippedTiles) {
  // 300 splits into 128 + 128 + 44 and 130 into 128 + 2, giving three columns and two rows.
  EXPECT_EQ(DetailAtlasAllocationPolicy::tiles(300, 130),
            (std::vector<DetailTileRegion>{{0, 0, 128, 128},
                                           {128, 0, 128, 128},
                                           {256, 0, 44, 128},
                                           {0, 128, 128, 2},
                                           {128, 128, 128, 2},
                                           {256, 128, 44, 2}}));
  // The first argument is the tile size: 300 is clamped to 256, so a 600 × 300 plane gives three
  // columns and two rows.
  EXPECT_EQ(DetailTileRegion::tiles(1000, 600, 300).front(), (DetailTileRegion{0, 0, 256, 256}));
  EXPECT_EQ(DetailTileRegion::tiles(1000, 600, 300).size(), 6u);
  // A tile size of 0 is raised to 1, so a 3 × 2 plane gives six tiles.
  EXPECT_EQ(DetailTileRegion::tiles(0, 3, 2).size(), 6u);
  EXPECT_TRUE(DetailTileRegion::tiles(128, 0, 100).empty());
  EXPECT_TRUE(DetailTileRegion::tiles(128, 100, -4).empty());
  EXPECT_EQ((DetailTileRegion{0, 0, 44, 2}.pixelCount()), 88);
}

// Verify row alignment, the unchanged fast path and the exact-length rule of the staging layout.
TEST(DetailTextureStagingLayoutTest, PadsRowsToTheAlignment) {
  const auto padded = DetailTextureStagingLayout::make(3, 2, 4, 16);
  ASSERT_TRUE(padded);
  // Three pixels of 4 bytes make a 12-byte row, padded to 16; two rows take 32 bytes.
  EXPECT_EQ(*padded, (DetailTextureStagingLayout{3, 2, 4, 12, 16, 32}));
  std::vector<std::uint8_t> compact(24);
  // Values start at 1, so that no data byte can be mistaken for zero padding.
  for (std::size_t i = 0; i < compact.size(); ++i) compact[i] = static_cast<std::uint8_t>(i + 1);
  const auto staged = padded->stage(compact);
  ASSERT_TRUE(staged);
  std::vector<std::uint8_t> expected(32, 0);
  std::copy_n(compact.begin(), 12, expected.begin());
  // The second row moves from offset 12 to 16; bytes 12 to 15 and 28 to 31 stay 0.
  std::copy_n(compact.begin() + 12, 12, expected.begin() + 16);
  EXPECT_EQ(*staged, expected);
  EXPECT_FALSE(padded->stage(std::vector<std::uint8_t>(23)));
  EXPECT_FALSE(padded->stage(std::vector<std::uint8_t>(25)));
  EXPECT_EQ(padded->makeCompactBuffer(7), std::vector<std::uint8_t>(24, 7));

  // Four pixels of 4 bytes fill the 16-byte alignment exactly, so the staged bytes equal the
  // input.
  const auto aligned = DetailTextureStagingLayout::make(4, 2, 4, 16);
  ASSERT_TRUE(aligned);
  EXPECT_EQ(aligned->alignedRowBytes, 16);
  EXPECT_EQ(aligned->stage(std::vector<std::uint8_t>(32, 9)), std::vector<std::uint8_t>(32, 9));

  EXPECT_FALSE(DetailTextureStagingLayout::make(0, 2, 4, 16));
  EXPECT_FALSE(DetailTextureStagingLayout::make(2, 2, 4, 0));
  // 2^62 × 4 overflows the signed 64-bit row length.
  EXPECT_FALSE(DetailTextureStagingLayout::make(std::int64_t{1} << 62, 1, 4, 1));
  // Here the row of 2^40 bytes fits, but the total of 2^70 does not.
  EXPECT_FALSE(DetailTextureStagingLayout::make(std::int64_t{1} << 40, std::int64_t{1} << 30, 1, 1));
}

}  // namespace
}  // namespace vesk::media
