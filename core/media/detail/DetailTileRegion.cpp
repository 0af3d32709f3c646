/*
 * Cuts a plane into a grid of tiles and hashes the resulting rectangles.
 */
#include "core/media/detail/DetailTileRegion.h"

#include <algorithm>

namespace vesk::media {

std::vector<DetailTileRegion> DetailTileRegion::tiles(std::int64_t tileSize, std::int64_t width, std::int64_t height) {
  const std::int64_t side = std::clamp<std::int64_t>(tileSize, 1, 256);
  std::vector<DetailTileRegion> regions;
  if (width <= 0 || height <= 0) return regions;
  // Rounds both divisions up to count clipped tiles too: width 600 with side 256 gives 855 / 256 =
  // 3 columns, the last one 600 - 512 = 88 pixels wide.
  regions.reserve(static_cast<std::size_t>(((width + side - 1) / side) * ((height + side - 1) / side)));
  for (std::int64_t y = 0; y < height; y += side) {
    const std::int64_t rowHeight = std::min(side, height - y);
    for (std::int64_t x = 0; x < width; x += side) regions.push_back({x, y, std::min(side, width - x), rowHeight});
  }
  return regions;
}

}  // namespace vesk::media

std::size_t std::hash<vesk::media::DetailTileRegion>::operator()(const vesk::media::DetailTileRegion& region) const noexcept {
  std::size_t seed = 0;
  for (const std::int64_t value : {region.x, region.y, region.width, region.height}) {
    // Mixing in the shifted seed makes position matter, so regions with x and y swapped do not
    // collide by design.
    seed ^= std::hash<std::int64_t>()(value) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
  }
  return seed;
}
