/*
 * Chooses tiles greedily: unsuitable candidates are filtered out, the rest are sorted, and one
 * pass takes those that still fit the byte allowance while summing their bytes and pixels.
 */
#include "core/media/detail/DetailContentSelector.h"

#include <algorithm>

namespace vesk::media::DetailContentSelector {

DetailRefinementSelection selectRefinement(const std::vector<DetailRefinementCandidate>& candidates,
                                           std::int64_t budgetBytes) {
  std::vector<DetailRefinementCandidate> eligible;
  for (const auto& candidate : candidates) {
    // The size tests come first, so the division never sees zero. A 128 × 128 tile has 65,536 raw
    // bytes and passes with up to 39,321 serialized bytes.
    if (candidate.score.isLikelyTextOrUI && candidate.rawBytes >= 1 && candidate.serializedBytes >= 1 &&
        static_cast<double>(candidate.serializedBytes) / static_cast<double>(candidate.rawBytes) <=
            maximumCompressionRatio) {
      eligible.push_back(candidate);
    }
  }
  std::stable_sort(eligible.begin(), eligible.end(), [](const auto& a, const auto& b) {
    if (a.score.priority != b.score.priority) return a.score.priority > b.score.priority;
    if (a.region.y != b.region.y) return a.region.y < b.region.y;
    return a.region.x < b.region.x;
  });

  // A negative budget becomes 0, and as eligible tiles have at least 1 byte, nothing is then
  // chosen.
  const std::int64_t allowance = std::clamp<std::int64_t>(budgetBytes, 0, maximumSerializedBytes);
  DetailRefinementSelection selection;
  for (const auto& candidate : eligible) {
    if (selection.candidates.size() >= maximumCandidates) break;
    // With 50,000 allowed and 30,000 taken, a 25,000-byte tile is skipped but a later 20,000-byte
    // one still fits.
    if (candidate.serializedBytes > allowance - selection.serializedBytes) continue;
    selection.serializedBytes += candidate.serializedBytes;
    selection.targetPixels += candidate.region.pixelCount();
    selection.candidates.push_back(candidate);
  }
  return selection;
}

}  // namespace vesk::media::DetailContentSelector
