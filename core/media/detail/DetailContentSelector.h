#pragma once

#include <cstdint>
#include <vector>

#include "core/media/detail/DetailTileContentScore.h"
#include "core/media/detail/DetailTileRegion.h"

namespace vesk::media {

// One measured and compressed tile offered for a generation.
struct DetailRefinementCandidate {
  DetailTileRegion region;
  DetailTileContentScore score;
  std::int64_t serializedBytes = 0;  // 52 + payload length
  std::int64_t rawBytes = 0;         // width × height × 4

  friend bool operator==(const DetailRefinementCandidate&, const DetailRefinementCandidate&) = default;
};

// The tiles chosen for one generation, in the order taken, with their byte and pixel sums.
struct DetailRefinementSelection {
  std::vector<DetailRefinementCandidate> candidates;
  std::int64_t serializedBytes = 0;
  std::int64_t targetPixels = 0;

  friend bool operator==(const DetailRefinementSelection&, const DetailRefinementSelection&) = default;
};

// Picks the tiles of one generation: text or interface tiles that compress to at most 0.6 of
// their raw size, highest priority first (then top to bottom, left to right), at most 32 of them
// within a byte budget of at most 50,000; a candidate that does not fit is skipped so that later,
// smaller ones may still be taken.
namespace DetailContentSelector {

inline constexpr std::int64_t maximumSerializedBytes = 50'000;
inline constexpr std::size_t maximumCandidates = 32;
inline constexpr double maximumCompressionRatio = 0.6;

DetailRefinementSelection selectRefinement(const std::vector<DetailRefinementCandidate>& candidates,
                                           std::int64_t budgetBytes);

}  // namespace DetailContentSelector

}  // namespace vesk::media
