/*
 * Gathers a luma histogram, edge counts and channel spread in one pass over the sampled pixels,
 * then turns the totals into ratios. A flag and a priority follow from those ratios through fixed
 * limits.
 */
#include "core/media/detail/DetailTileContentScore.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vesk::media {

namespace {

constexpr int kEdgeLumaStep = 24;

// Takes the bytes in B, G, R order. The weights sum to 256, so the result is luma times 256: white
// gives 65,280, which is luma 255 after a shift by 8 and histogram bin 15 after a shift by 12.
int weightedLuma(const std::uint8_t* pixel) { return 19 * pixel[0] + 183 * pixel[1] + 54 * pixel[2]; }

}  // namespace

std::optional<DetailTileContentScore> DetailTileContentScore::measure(std::span<const std::uint8_t> pixels,
                                                                      std::int64_t width, std::int64_t height) {
  if (width < 1 || height < 1) return std::nullopt;
  std::int64_t expected;
  if (__builtin_mul_overflow(width, height, &expected) || __builtin_mul_overflow(expected, 4, &expected) ||
      static_cast<std::int64_t>(pixels.size()) != expected) {
    return std::nullopt;
  }
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);

  std::array<std::uint64_t, 16> histogram{};
  std::uint64_t samples = 0;
  std::uint64_t comparisons = 0;
  std::uint64_t edges = 0;
  double colourfulness = 0;

  for (std::size_t y = 0; y < h; y += 2) {
    int left = 0;
    for (std::size_t x = 0; x < w; x += 2) {
      const std::uint8_t* pixel = pixels.data() + (y * w + x) * 4;
      const int b = pixel[0];
      const int g = pixel[1];
      const int r = pixel[2];
      const int s = weightedLuma(pixel);
      const int luma = s >> 8;
      ++histogram[static_cast<std::size_t>(s >> 12)];
      if (x >= 2) {
        ++comparisons;
        if (std::abs(luma - left) >= kEdgeLumaStep) ++edges;
      }
      // The sampled neighbour above lies two rows up, so the first row must be left out or the
      // pointer would run before the buffer.
      if (y >= 2) {
        ++comparisons;
        // Recomputed rather than remembered, so the measure allocates nothing.
        const int above = weightedLuma(pixel - 2 * w * 4) >> 8;
        if (std::abs(luma - above) >= kEdgeLumaStep) ++edges;
      }
      colourfulness += static_cast<double>(std::max({r, g, b}) - std::min({r, g, b})) / 255.0;
      ++samples;
      left = luma;
    }
  }
  // Keeps the edge ratio from dividing by zero. A 3 × 1 tile already passes, as x = 2 is compared
  // with x = 0.
  if (comparisons == 0) return std::nullopt;

  DetailTileContentScore score;
  score.edgeDensity = static_cast<double>(edges) / static_cast<double>(comparisons);
  double entropy = 0;
  for (const std::uint64_t count : histogram) {
    // An empty bin must be skipped: log2(0) is minus infinity, and zero times that is NaN, which
    // would spoil the sum.
    if (count == 0) continue;
    const double p = static_cast<double>(count) / static_cast<double>(samples);
    entropy -= p * std::log2(p);
  }
  score.lumaEntropyBits = entropy;
  score.meanColorfulness = colourfulness / static_cast<double>(samples);
  score.isLikelyTextOrUI = score.edgeDensity >= 0.008 && score.edgeDensity <= 0.52 &&
                           score.lumaEntropyBits <= 3.55 && score.meanColorfulness <= 0.48;
  // Computed whether or not the flag is set. Density 0.1, entropy 2.55 and colourfulness 0.23 give
  // 0.4 + 0.18 + 0.03 = 0.61; values above the limits add 0 instead of lowering the result.
  score.priority = 4 * score.edgeDensity + 0.18 * std::max(0.0, 3.55 - score.lumaEntropyBits) +
                   0.12 * std::max(0.0, 0.48 - score.meanColorfulness);
  return score;
}

}  // namespace vesk::media
