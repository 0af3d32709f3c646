/*
 * Pins the small decision rules behind detail planes: which manifests can be built, which
 * generation may follow which, and what to do with a channel or a finished composite. The tests
 * call policy functions and value types directly and compare the results, so they open no channel
 * and draw nothing. Order of calls matters for the fence, which carries its watermark from one
 * call to the next. Several limits are tried on both sides, such as 50,000 and 50,001 bytes.
 */
#include <vector>

#include <gtest/gtest.h>

#include "core/media/detail/DetailAtlasAllocationPolicy.h"
#include "core/media/detail/DetailChannelLifecyclePolicy.h"
#include "core/media/detail/DetailCompositeCompletionPolicy.h"
#include "core/media/detail/DetailPlaneGenerationFence.h"
#include "core/media/detail/DetailPlaneManifest.h"
#include "core/media/detail/DetailSessionBlockReason.h"
#include "core/media/detail/DetailTransportActivation.h"
#include "core/media/detail/DetailTransportChannelContract.h"

namespace vesk::media {
namespace {

// Verify a valid manifest and each rule that refuses one.
TEST(DetailPlaneManifestTest, AcceptsOnlyConsistentGenerations) {
  // On a 300 by 130 plane the 128 grid clips its last column to 300 - 256 = 44 and its last row to
  // 130 - 128 = 2. The tile at (128, 0) is left out on purpose: a manifest need not cover the
  // whole plane.
  const std::vector<DetailTileRegion> regions{{0, 0, 128, 128}, {256, 0, 44, 128}, {0, 128, 128, 2}};
  // The sum must equal the regions' total area: 16,384 + 5,632 + 256 = 22,272.
  const std::int64_t pixels = 128 * 128 + 44 * 128 + 128 * 2;
  const auto manifest = DetailPlaneManifest::make(3, 4, 300, 130, regions, pixels, 9'000);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->targetRegions().size(), 3u);
  EXPECT_EQ(DetailPlaneManifest::make(3, 4, 300, 130, {regions[2], regions[0], regions[1]}, pixels, 9'000), manifest)
      << "regions compare as sets";

  // A plane 4,224 wide and 128 high gives a single row of 33 full tiles, one more than a manifest
  // takes.
  std::vector<DetailTileRegion> grid = DetailAtlasAllocationPolicy::tiles(128 * 33, 128);
  ASSERT_EQ(grid.size(), 33u);
  struct Case {
    const char* name;
    std::optional<DetailPlaneManifest> manifest;
  };
  // Each row departs from a valid call in one respect and keeps the other arguments consistent, so
  // the named rule is what refuses it. The doubled region, for example, comes with a doubled pixel
  // count, and the tile at x = 64 lies inside the plane but off the 128 grid.
  const Case refused[] = {
      {"epoch 0", DetailPlaneManifest::make(0, 4, 300, 130, regions, pixels, 9'000)},
      {"generation 0", DetailPlaneManifest::make(3, 0, 300, 130, regions, pixels, 9'000)},
      {"plane too large", DetailPlaneManifest::make(3, 4, 2048, 2458, {{0, 0, 128, 128}}, 128 * 128, 9'000)},
      {"no regions", DetailPlaneManifest::make(3, 4, 300, 130, {}, 0, 9'000)},
      {"33 regions", DetailPlaneManifest::make(3, 4, 128 * 33, 128, grid, 33 * 128 * 128, 9'000)},
      {"0 bytes", DetailPlaneManifest::make(3, 4, 300, 130, regions, pixels, 0)},
      {"50,001 bytes", DetailPlaneManifest::make(3, 4, 300, 130, regions, pixels, 50'001)},
      {"region twice", DetailPlaneManifest::make(3, 4, 300, 130, {regions[0], regions[0]}, 2 * 128 * 128, 9'000)},
      {"not a grid tile", DetailPlaneManifest::make(3, 4, 300, 130, {{64, 0, 128, 128}}, 128 * 128, 9'000)},
      {"pixel count one off", DetailPlaneManifest::make(3, 4, 300, 130, regions, pixels + 1, 9'000)},
  };
  // The manifests were already built when the table was initialised; the loop only checks that
  // each one is empty.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.manifest);
  }
  // Same plane with one tile fewer: success here shows that the count of 33, not the width of
  // 4,224, caused the refusal above. It also shows that exactly 50,000 bytes still pass.
  grid.pop_back();
  EXPECT_TRUE(DetailPlaneManifest::make(3, 4, 128 * 33, 128, grid, 32 * 128 * 128, 50'000)) << "32 regions";
}

// Verify the grid-tile rule at the clipped edges.
TEST(DetailPlaneManifestTest, RecognisesGridTiles) {
  EXPECT_TRUE(DetailPlaneManifest::isGridTile(256, 0, 44, 128, 300, 130));
  EXPECT_TRUE(DetailPlaneManifest::isGridTile(0, 128, 128, 2, 300, 130));
  // A full-width tile at x = 256 would end at 384, past the plane's 300, so the clipped width is
  // required, not merely allowed.
  EXPECT_FALSE(DetailPlaneManifest::isGridTile(256, 0, 128, 128, 300, 130));
  EXPECT_FALSE(DetailPlaneManifest::isGridTile(64, 0, 128, 128, 300, 130));
  // Column 384 is a multiple of 128 but starts beyond the right edge, so no width makes it a tile.
  // The next line does the same for a negative origin.
  EXPECT_FALSE(DetailPlaneManifest::isGridTile(384, 0, 1, 128, 300, 130));
  EXPECT_FALSE(DetailPlaneManifest::isGridTile(-128, 0, 128, 128, 300, 130));
}

// Verify that a manifest contains only tiles of its own epoch, generation and regions.
TEST(DetailPlaneManifestTest, ContainsOnlyItsOwnTiles) {
  const auto manifest = DetailPlaneManifest::make(3, 4, 300, 130, {{256, 0, 44, 128}}, 44 * 128, 9'000);
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->contains({3, 4, 256, 0, 44, 128}));
  EXPECT_FALSE(manifest->contains({3, 3, 256, 0, 44, 128}));
  EXPECT_FALSE(manifest->contains({2, 4, 256, 0, 44, 128}));
  // One row short of the listed region: the size must match exactly, as lying inside a region is
  // not enough.
  EXPECT_FALSE(manifest->contains({3, 4, 256, 0, 44, 127}));
}

// Verify that generations pass the fence one by one and that a reset starts over at 1.
TEST(DetailPlaneGenerationFenceTest, PassesGenerationsOneByOne) {
  // The watermark is the last generation passed, so only 6 can follow 5. A repeat (5) and a gap
  // (7) are refused without moving it, otherwise 6 would no longer pass afterwards.
  DetailPlaneGenerationFence fence{5};
  EXPECT_FALSE(fence.advance(5));
  EXPECT_FALSE(fence.advance(7));
  EXPECT_TRUE(fence.advance(6));
  EXPECT_EQ(fence.watermark, 6u);
  fence.reset();
  // After the reset the old position no longer counts: 7 would have followed 6, but now only 1 is
  // next.
  EXPECT_FALSE(fence.advance(7));
  EXPECT_TRUE(fence.advance(1));
  // At the largest 64-bit value, adding one would wrap to 0. The fence must refuse 0 rather than
  // take it as the successor, and it does not restart at 1 without a reset.
  DetailPlaneGenerationFence last{std::numeric_limits<std::uint64_t>::max()};
  EXPECT_FALSE(last.advance(0));
  EXPECT_FALSE(last.advance(1));
}

// An acknowledgement counts only if the flag is set, both generations are equal and they are not
// 0. The pair (0, 0) matches, yet is refused, because 0 is not a valid generation.
TEST(DetailPlaneAcknowledgementPolicyTest, AcceptsOnlyTheCurrentGenerationWhileActive) {
  EXPECT_TRUE(DetailPlaneAcknowledgementPolicy::accepts(true, 4, 4));
  EXPECT_FALSE(DetailPlaneAcknowledgementPolicy::accepts(true, 3, 4));
  EXPECT_FALSE(DetailPlaneAcknowledgementPolicy::accepts(true, 0, 0));
  EXPECT_FALSE(DetailPlaneAcknowledgementPolicy::accepts(false, 4, 4));
}

// Verify that a block reason's raw value is its case name, and the order of all cases.
TEST(DetailSessionBlockReasonTest, NamesEachReasonByItsCase) {
  using Reason = DetailSessionBlockReason;
  EXPECT_EQ(rawValue(Reason::atlasBudgetExceeded), "atlasBudgetExceeded");
  EXPECT_EQ(enumFromRawValue<Reason>("atlasBudgetExceeded"), Reason::atlasBudgetExceeded);
  // The lookup is case-sensitive, so a capital first letter finds no reason.
  EXPECT_FALSE(enumFromRawValue<Reason>("AtlasBudgetExceeded"));
  // Adding or removing a reason changes this count, and appending one also changes the last case
  // checked below. Update both together with the enum.
  EXPECT_EQ(allCases<Reason>().size(), 11u);
  EXPECT_EQ(allCases<Reason>().back(), Reason::temporalFenceUnavailable);
}

// Covers the full truth tables of two policies with three flags each, so a change to any
// combination shows up here.
TEST(DetailChannelLifecyclePolicyTest, FollowsTheChannelTable) {
  using Action = DetailChannelLifecycleAction;
  // With the second flag false, readiness has no influence: the first flag alone decides between
  // detaching and doing nothing.
  for (bool ready : {false, true}) {
    EXPECT_EQ(DetailChannelLifecyclePolicy::action(false, false, ready), Action::none);
    EXPECT_EQ(DetailChannelLifecyclePolicy::action(true, false, ready), Action::detach);
  }
  EXPECT_EQ(DetailChannelLifecyclePolicy::action(false, true, false), Action::none);
  EXPECT_EQ(DetailChannelLifecyclePolicy::action(false, true, true), Action::create);
  EXPECT_EQ(DetailChannelLifecyclePolicy::action(true, true, false), Action::retainInactive);
  EXPECT_EQ(DetailChannelLifecyclePolicy::action(true, true, true), Action::activateExisting);

  using Completion = DetailCompositeCompletionAction;
  // With the middle flag false the completion is stale, and neither success nor the last flag can
  // change that.
  for (bool succeeded : {false, true}) {
    for (bool wanted : {false, true}) {
      EXPECT_EQ(DetailCompositeCompletionPolicy::action(succeeded, false, wanted), Completion::ignoreStale);
    }
  }
  EXPECT_EQ(DetailCompositeCompletionPolicy::action(true, true, true), Completion::markSharp);
  EXPECT_EQ(DetailCompositeCompletionPolicy::action(true, true, false), Completion::ignoreStale);
  // A failure revokes even when the last flag is false, whereas a success in the same position is
  // just ignored.
  EXPECT_EQ(DetailCompositeCompletionPolicy::action(false, true, true), Completion::revoke);
  EXPECT_EQ(DetailCompositeCompletionPolicy::action(false, true, false), Completion::revoke);
}

// The label and protocol must match byte for byte, including case and trailing spaces, and the
// third argument must be false.
TEST(DetailTransportChannelContractTest, MatchesOnlyTheExactUnorderedChannel) {
  namespace Contract = DetailTransportChannelContract;
  EXPECT_TRUE(Contract::matches("detail-reliable", "vesk-vdf1-v1", false));
  EXPECT_FALSE(Contract::matches("detail-reliable", "vesk-vdf1-v1", true));
  EXPECT_FALSE(Contract::matches("Detail-Reliable", "vesk-vdf1-v1", false));
  EXPECT_FALSE(Contract::matches("detail-reliable ", "vesk-vdf1-v1", false));
  EXPECT_FALSE(Contract::matches("detail-reliable", "vesk-vdf1-v2", false));
  EXPECT_FALSE(Contract::matches("detail-reliable", "", false));
  EXPECT_EQ(Contract::maximumMessageBytes, 524'288);
  // Both limits stay unset, so the contract itself caps neither retransmissions nor packet
  // lifetime.
  EXPECT_FALSE(Contract::maximumRetransmits.has_value());
  EXPECT_FALSE(Contract::maximumPacketLifeTimeMilliseconds.has_value());

  // The extra parentheses are needed: the preprocessor would otherwise split the macro argument at
  // the commas inside the braces.
  EXPECT_TRUE((DetailTransportActivation{true, true, true, true, true}.isActive()));
  EXPECT_FALSE((DetailTransportActivation{true, true, true, true, false}.isActive()));
  EXPECT_FALSE(DetailTransportActivation::inactive.isActive());
  EXPECT_EQ(DetailTransportActivation::inactive, (DetailTransportActivation{false, false, false, false, false}));
}

}  // namespace
}  // namespace vesk::media
