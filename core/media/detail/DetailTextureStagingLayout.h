#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk::media {

// How the pixels of a rectangle are laid out for a texture upload whose rows must start on an
// aligned boundary: compact rows of width × bytes per pixel, padded to `alignedRowBytes`.
// Equal when all six fields are.
struct DetailTextureStagingLayout {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t bytesPerPixel = 0;
  std::int64_t compactRowBytes = 0;
  std::int64_t alignedRowBytes = 0;
  std::int64_t totalBytes = 0;

  // None unless all four are at least 1 and no size overflows.
  static std::optional<DetailTextureStagingLayout> make(std::int64_t width, std::int64_t height,
                                                        std::int64_t bytesPerPixel, std::int64_t rowAlignment);

  // The compact pixels re-laid with aligned rows (padding zero); the input itself when no
  // padding is needed. None unless `compact` holds exactly compactRowBytes × height bytes.
  std::optional<std::vector<std::uint8_t>> stage(std::span<const std::uint8_t> compact) const;

  // compactRowBytes × height bytes, each `value`.
  std::vector<std::uint8_t> makeCompactBuffer(std::uint8_t value) const;

  friend constexpr bool operator==(const DetailTextureStagingLayout&, const DetailTextureStagingLayout&) = default;
};

}  // namespace vesk::media
