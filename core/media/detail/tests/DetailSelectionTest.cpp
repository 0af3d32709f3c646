/*
 * Follows a tile from its pixels to its place in the sending order. Raw pixels are measured into a
 * content score, candidates carrying such scores compete for a byte budget, and a separate
 * ordering ranks tiles by pointer distance and edge strength. The selector tests set scores by
 * hand, so they do not depend on the measuring code. Small builders at file level make the pixels
 * and candidates, and each test owns its data.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/detail/DetailContentSelector.h"
#include "core/media/detail/DetailTileContentScore.h"
#include "core/media/detail/DetailTilePriority.h"

namespace vesk::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds tightly packed rows of four bytes per pixel in the order blue, green, red, alpha, with no
// padding between rows.
Bytes uniformTile(std::int64_t width, std::int64_t height, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                  std::uint8_t a = 0xFF) {
  Bytes pixels;
  for (std::int64_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {b, g, r, a});
  return pixels;
}

// Leaves the alpha byte alone. The caller must keep x and y inside the tile, as the index is not
// checked.
void setGrey(Bytes& pixels, std::int64_t width, std::int64_t x, std::int64_t y, std::uint8_t grey) {
  auto* pixel = &pixels[static_cast<std::size_t>((y * width + x) * 4)];
  pixel[0] = pixel[1] = pixel[2] = grey;
}

// Verify the measures of a uniform tile and that it is not text or interface.
TEST(DetailTileContentScoreTest, ScoresAUniformTile) {
  const auto score = DetailTileContentScore::measure(uniformTile(16, 16, 200, 100, 50), 16, 16);
  ASSERT_TRUE(score);
  EXPECT_EQ(score->edgeDensity, 0);
  EXPECT_EQ(score->lumaEntropyBits, 0);
  // Here colourfulness is the gap between the strongest and weakest channel as a share of 255:
  // (200 - 50) / 255, about 0.588.
  EXPECT_DOUBLE_EQ(score->meanColorfulness, 150.0 / 255.0);
  EXPECT_FALSE(score->isLikelyTextOrUI);
  // With zero entropy the first term is 0.18 × 3.55 = 0.639. The second is 0, since 0.588 already
  // exceeds 0.48.
  EXPECT_DOUBLE_EQ(score->priority, 0.18 * 3.55 + 0.12 * std::max(0.0, 0.48 - 150.0 / 255.0));
}

// Verify the sampling rules: tiles too small to compare, the edge threshold of 24 luma steps,
// colourfulness and the alpha byte.
TEST(DetailTileContentScoreTest, SamplesEverySecondPixel) {
  // Sampling every second pixel leaves just (0, 0) in a 2 by 2 tile, so there is no pair to
  // compare and no score. A 3 by 1 tile has samples at x = 0 and x = 2, which make one pair.
  EXPECT_FALSE(DetailTileContentScore::measure(uniformTile(2, 2, 0, 0, 0), 2, 2));
  const auto line = DetailTileContentScore::measure(uniformTile(3, 1, 0, 0, 0), 3, 1);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->edgeDensity, 0);
  // A 4 by 4 tile needs exactly 64 bytes; one fewer or one more is refused.
  EXPECT_FALSE(DetailTileContentScore::measure(Bytes(4 * 4 * 4 - 1), 4, 4));
  EXPECT_FALSE(DetailTileContentScore::measure(Bytes(4 * 4 * 4 + 1), 4, 4));
  EXPECT_FALSE(DetailTileContentScore::measure({}, 0, 0));

  // Against a grey of 100, a step to 124 is exactly 24 and counts as an edge, while 123 gives 23
  // and does not. With a single pair the density can only be 1 or 0.
  for (auto [right, edge] : {std::pair<std::uint8_t, bool>{124, true}, {123, false}}) {
    SCOPED_TRACE(int{right});
    Bytes pixels = uniformTile(3, 1, 100, 100, 100);
    setGrey(pixels, 3, 2, 0, right);  // greys keep their value as luma: (19 + 183 + 54) × v ÷ 256
    const auto score = DetailTileContentScore::measure(pixels, 3, 1);
    ASSERT_TRUE(score);
    EXPECT_EQ(score->edgeDensity, edge ? 1.0 : 0.0);
  }

  // The pixel between two samples is never looked at.
  Bytes skipped = uniformTile(3, 3, 10, 10, 10);
  setGrey(skipped, 3, 1, 1, 255);
  EXPECT_EQ(DetailTileContentScore::measure(skipped, 3, 3)->edgeDensity, 0);

  const auto red = DetailTileContentScore::measure(uniformTile(4, 4, 0, 0, 255), 4, 4);
  ASSERT_TRUE(red);
  EXPECT_EQ(red->meanColorfulness, 1.0);
  EXPECT_EQ(red->lumaEntropyBits, 0);
  EXPECT_EQ(DetailTileContentScore::measure(uniformTile(4, 4, 0, 0, 255, 0), 4, 4), red) << "alpha is ignored";
}

// Verify that a tile of dark strokes on a light background reads as text, and noise does not.
TEST(DetailTileContentScoreTest, TellsTextFromNoise) {
  Bytes text = uniformTile(64, 64, 250, 250, 250);
  // Strokes sit on even rows (8, 20, 32, 44) and even columns so that the sampling hits them.
  // Skipping each fifth sampled column cuts the rows into short words, and the step from 250 to 20
  // is far above the edge threshold.
  for (std::int64_t y = 8; y < 56; y += 12) {
    for (std::int64_t x = 4; x < 60; x += 2) {
      if ((x / 2) % 5 != 0) setGrey(text, 64, x, y, 20);
    }
  }
  const auto textScore = DetailTileContentScore::measure(text, 64, 64);
  ASSERT_TRUE(textScore);
  EXPECT_TRUE(textScore->isLikelyTextOrUI);
  EXPECT_GT(textScore->edgeDensity, 0.008);

  Bytes noise(64 * 64 * 4);
  std::uint32_t state = 1;
  // A linear congruential generator with a fixed seed makes the noise identical on each run;
  // unsigned overflow wraps as intended. The top byte is used because the low bits of such a
  // generator repeat quickly.
  for (auto& byte : noise) byte = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 24);
  const auto noiseScore = DetailTileContentScore::measure(noise, 64, 64);
  ASSERT_TRUE(noiseScore);
  EXPECT_FALSE(noiseScore->isLikelyTextOrUI);
  // Noise must lie above the 3.55 bits that also appear in the priority formula.
  EXPECT_GT(noiseScore->lumaEntropyBits, 3.55);
}

// The default raw size is a full tile, 128 × 128 × 4 = 65,536 bytes, so small serialised sizes
// pass the worthwhile check unless a test lowers it.
DetailRefinementCandidate candidate(std::int64_t x, std::int64_t y, double priority, std::int64_t serialized,
                                    std::int64_t raw = 65'536, bool text = true) {
  DetailRefinementCandidate c;
  c.region = {x, y, 128, 128};
  c.score.isLikelyTextOrUI = text;
  c.score.priority = priority;
  c.serializedBytes = serialized;
  c.rawBytes = raw;
  return c;
}

// Verify the order, the skipping of what does not fit, and the budget clamp.
TEST(DetailContentSelectorTest, SelectsByPriorityWithinTheBudget) {
  const std::vector<DetailRefinementCandidate> offered{candidate(0, 0, 3, 30'000), candidate(128, 0, 2, 25'000),
                                                       candidate(256, 0, 1, 15'000)};
  // The greedy walk takes 30,000, skips 25,000 because 55,000 would exceed the budget, then still
  // takes 15,000 for a total of 45,000. It does not stop at the first tile that fails to fit.
  const auto selection = DetailContentSelector::selectRefinement(offered, 50'000);
  EXPECT_EQ(selection.candidates, (std::vector<DetailRefinementCandidate>{offered[0], offered[2]}));
  EXPECT_EQ(selection.serializedBytes, 45'000);
  EXPECT_EQ(selection.targetPixels, 2 * 128 * 128);

  // All three tiles need 70,000 bytes and would fit into 100,000, so an equal result shows that
  // the budget is cut to 50,000. A negative budget selects nothing.
  EXPECT_EQ(DetailContentSelector::selectRefinement(offered, 100'000), selection);
  EXPECT_TRUE(DetailContentSelector::selectRefinement(offered, -1).candidates.empty());

  // Equal priorities: top to bottom, then left to right, whatever the input order.
  const std::vector<DetailRefinementCandidate> ties{candidate(256, 128, 1, 10), candidate(0, 128, 1, 10),
                                                    candidate(128, 0, 1, 10)};
  const auto tied = DetailContentSelector::selectRefinement(ties, 50'000);
  ASSERT_EQ(tied.candidates.size(), 3u);
  EXPECT_EQ(tied.candidates[0].region.x, 128);
  EXPECT_EQ(tied.candidates[1].region.x, 0);
  EXPECT_EQ(tied.candidates[2].region.x, 256);
}

// Verify the eligibility rules and the 32-tile limit.
TEST(DetailContentSelectorTest, KeepsOnlyWorthwhileTiles) {
  // A tile may serialise to at most 60% of its raw size: 61 of 100 is refused, 60 of 100 is kept.
  // The others fail for not being text, for zero serialised bytes and for zero raw bytes.
  const std::vector<DetailRefinementCandidate> offered{
      candidate(0, 0, 1, 61, 100),           candidate(128, 0, 1, 60, 100),
      candidate(256, 0, 1, 10, 100, false),  candidate(384, 0, 1, 0, 100),
      candidate(512, 0, 1, 10, 0),
  };
  const auto selection = DetailContentSelector::selectRefinement(offered, 50'000);
  ASSERT_EQ(selection.candidates.size(), 1u);
  EXPECT_EQ(selection.candidates[0].region.x, 128);

  std::vector<DetailRefinementCandidate> many;
  // Priorities fall from 33 to 1, and all 33 tiles need only 3,300 bytes, so the count limit
  // rather than the budget drops the last one.
  for (int i = 0; i < 33; ++i) many.push_back(candidate(128 * i, 0, 33 - i, 100));
  const auto capped = DetailContentSelector::selectRefinement(many, 50'000);
  ASSERT_EQ(capped.candidates.size(), 32u);
  EXPECT_EQ(capped.candidates.back().region.x, 128 * 31);
}

DetailTileCandidate tile(std::uint32_t x, std::uint32_t y, double edge, std::optional<double> distance) {
  return DetailTileCandidate{{1, 1, x, y, 128, 128}, edge, distance};
}

// Verify the proximity classes, then edge strength, then position.
TEST(DetailTilePriorityTest, OrdersByPointerProximityThenEdges) {
  // Distances up to 256 form the nearest class and those up to 512 the middle one. The class comes
  // first, so an edge strength of 0 at 256 beats 9 at 300.
  EXPECT_TRUE(DetailTilePriority::precedes(tile(0, 0, 0, 256), tile(0, 0, 9, 300)));
  EXPECT_FALSE(DetailTilePriority::precedes(tile(0, 0, 9, 300), tile(0, 0, 0, 256)));
  EXPECT_TRUE(DetailTilePriority::precedes(tile(0, 0, 0, 512), tile(0, 0, 9, 513)));
  // No distance falls into the same far class as 600, which leaves the decision to edge strength,
  // 2 against 1.
  EXPECT_TRUE(DetailTilePriority::precedes(tile(0, 0, 2, std::nullopt), tile(0, 0, 1, 600)));
  EXPECT_TRUE(DetailTilePriority::precedes(tile(0, 0, 1, std::nullopt), tile(128, 0, 1, 600)));
  // With class and edges equal the row decides before the column: (128, 0) comes ahead of (0,
  // 128).
  EXPECT_TRUE(DetailTilePriority::precedes(tile(128, 0, 1, 600), tile(0, 128, 1, std::nullopt)));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(DetailTilePriority::precedes(tile(0, 0, 0.1, 600), tile(0, 0, inf, 600))) << "infinite edges count as 0";
  // The rival at 400 is in the middle class. Although its edge strength is 0, it wins against 5,
  // which is only possible if the bad distance is put in the far class.
  EXPECT_TRUE(DetailTilePriority::precedes(tile(0, 0, 0, 400), tile(0, 0, 5, nan))) << "a NaN distance is far";
  EXPECT_TRUE(DetailTilePriority::precedes(tile(0, 0, 0, 400), tile(0, 0, 5, -1))) << "a negative distance is far";
  EXPECT_TRUE(DetailTilePriority::precedes(tile(0, 0, 0, 400), tile(0, 0, 5, inf)));
  EXPECT_TRUE(DetailTilePriority::precedes(tile(0, 0, 5, nan), tile(0, 128, 0, 600))) << "far tiles go by edges";

  // The distances 10, 400 and 1,000 fall into three different classes, so the edge strengths 0, 2
  // and 1 play no part in this order.
  const auto sorted = DetailTilePriority::sorted({tile(0, 0, 1, 1000), tile(0, 0, 0, 10), tile(0, 128, 2, 400)});
  EXPECT_EQ(sorted, (std::vector<DetailTileCandidate>{tile(0, 0, 0, 10), tile(0, 128, 2, 400), tile(0, 0, 1, 1000)}));
}

}  // namespace
}  // namespace vesk::media
