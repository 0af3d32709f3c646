#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/media/detail/DetailAtlasPlan.h"
#include "core/media/detail/DetailTileRegion.h"

namespace vesk::media {

// The size limit of a detail plane and its 128-pixel tile grid. A side may be 1 ... 16,384 and
// the plane must fit 24 MiB at 5 bytes per pixel (at most 5,033,164 pixels).
namespace DetailAtlasAllocationPolicy {

inline constexpr std::int64_t residentBudgetBytes = 25'165'824;
inline constexpr std::int64_t bytesPerPixel = 5;
inline constexpr std::int64_t tileSize = 128;
inline constexpr std::int64_t maximumSide = 16'384;

// The plan of a width × height plane, or none when it is out of bounds.
std::optional<DetailAtlasPlan> plan(std::int64_t width, std::int64_t height);

// The plane's 128-pixel grid (`DetailTileRegion::tiles`).
inline std::vector<DetailTileRegion> tiles(std::int64_t width, std::int64_t height) {
  return DetailTileRegion::tiles(tileSize, width, height);
}

// False only when a current plan exists, equals the proposed one and the keys are equal. The key
// ties a plan to the resources it was allocated on; it is only compared.
inline bool requiresAllocation(const std::optional<DetailAtlasPlan>& current, std::int64_t currentKey,
                               const DetailAtlasPlan& proposed, std::int64_t proposedKey) {
  return !(current && *current == proposed && currentKey == proposedKey);
}

}  // namespace DetailAtlasAllocationPolicy

}  // namespace vesk::media
