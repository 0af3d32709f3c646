#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vesk::media {

// A rectangle of the detail plane in pixels. Equal when all four fields are; hashed over them in
// order (regions are kept in sets).
struct DetailTileRegion {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;

  std::int64_t pixelCount() const { return width * height; }

  // The plane cut into square tiles of `tileSize` (clamped to 1 ... 256), row after row from the
  // top, each row left to right; the right and bottom tiles are clipped, never padded. Empty when
  // a side is 0 or less.
  static std::vector<DetailTileRegion> tiles(std::int64_t tileSize, std::int64_t width, std::int64_t height);

  friend constexpr bool operator==(const DetailTileRegion&, const DetailTileRegion&) = default;
};

}  // namespace vesk::media

template <>
struct std::hash<vesk::media::DetailTileRegion> {
  std::size_t operator()(const vesk::media::DetailTileRegion& region) const noexcept;
};
