/*
 * Builds a manifest only from values that agree with each other, and answers whether a tile
 * belongs to it. The factory runs its checks from cheap scalar bounds to the per-region grid test
 * and fills the fields only after all have passed. The membership test can therefore rely on the
 * stored set holding distinct grid tiles of this plane.
 */
#include "core/media/detail/DetailPlaneManifest.h"

#include <algorithm>
#include <limits>

#include "core/media/detail/DetailAtlasAllocationPolicy.h"
#include "core/media/detail/DetailContentSelector.h"

namespace vesk::media {

std::optional<DetailPlaneManifest> DetailPlaneManifest::make(std::uint64_t viewportEpoch, std::uint64_t generation,
                                                             std::int64_t widthPixels, std::int64_t heightPixels,
                                                             const std::vector<DetailTileRegion>& targetRegions,
                                                             std::int64_t targetPixelCount,
                                                             std::int64_t targetSerializedBytes) {
  if (viewportEpoch < 1 || generation < 1) return std::nullopt;
  if (!DetailAtlasAllocationPolicy::plan(widthPixels, heightPixels)) return std::nullopt;
  if (targetRegions.empty() || targetRegions.size() > DetailContentSelector::maximumCandidates) return std::nullopt;
  if (targetSerializedBytes < 1 || targetSerializedBytes > DetailContentSelector::maximumSerializedBytes) {
    return std::nullopt;
  }
  // The set drops duplicates, so a smaller size than the list's reveals a region listed twice.
  // Without this test a repeated tile would be counted twice in the pixel sum.
  std::unordered_set<DetailTileRegion> regions(targetRegions.begin(), targetRegions.end());
  if (regions.size() != targetRegions.size()) return std::nullopt;
  std::int64_t pixels = 0;
  for (const auto& region : targetRegions) {
    if (!isGridTile(region.x, region.y, region.width, region.height, widthPixels, heightPixels)) return std::nullopt;
    // Grid tiles are at most 128 × 128, so the product is safe; the sum stops at the maximum.
    if (__builtin_add_overflow(pixels, region.pixelCount(), &pixels)) pixels = std::numeric_limits<std::int64_t>::max();
  }
  // The caller's total must match exactly: two full tiles need 32,768, and any other number is
  // refused.
  if (pixels != targetPixelCount) return std::nullopt;

  DetailPlaneManifest manifest;
  manifest.viewportEpoch_ = viewportEpoch;
  manifest.generation_ = generation;
  manifest.widthPixels_ = widthPixels;
  manifest.heightPixels_ = heightPixels;
  manifest.targetRegions_ = std::move(regions);
  manifest.targetPixelCount_ = targetPixelCount;
  manifest.targetSerializedBytes_ = targetSerializedBytes;
  return manifest;
}

// Position and size must both match, so a part of a tile or a block of several is refused. In a
// plane 300 pixels wide the columns start at 0, 128 and 256, and the last must be 44 wide.
bool DetailPlaneManifest::isGridTile(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                                     std::int64_t planeWidth, std::int64_t planeHeight) {
  constexpr std::int64_t tile = DetailAtlasAllocationPolicy::tileSize;
  // The origin is tested against the plane first, which keeps the remaining width and height at 1
  // or more.
  return x >= 0 && y >= 0 && x < planeWidth && y < planeHeight && x % tile == 0 && y % tile == 0 &&
         width == std::min(tile, planeWidth - x) && height == std::min(tile, planeHeight - y);
}

// Size counts as well as position: a tile at a listed origin with another width or height is not
// contained.
bool DetailPlaneManifest::contains(const DetailTileIdentity& identity) const {
  return identity.viewportEpoch == viewportEpoch_ && identity.generation == generation_ &&
         targetRegions_.contains(DetailTileRegion{identity.x, identity.y, identity.width, identity.height});
}

}  // namespace vesk::media
