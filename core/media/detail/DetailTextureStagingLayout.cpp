/*
 * Works out how much padding each row of a texture upload needs and copies tightly packed pixels
 * into that padded form. `make` settles all sizes once, with every product and sum checked for
 * overflow, and `stage` then works from the stored fields.
 */
#include "core/media/detail/DetailTextureStagingLayout.h"

#include <algorithm>
#include <cstring>

namespace vesk::media {

std::optional<DetailTextureStagingLayout> DetailTextureStagingLayout::make(std::int64_t width, std::int64_t height,
                                                                           std::int64_t bytesPerPixel,
                                                                           std::int64_t rowAlignment) {
  if (width < 1 || height < 1 || bytesPerPixel < 1 || rowAlignment < 1) return std::nullopt;
  std::int64_t compact;
  if (__builtin_mul_overflow(width, bytesPerPixel, &compact)) return std::nullopt;
  // Rounds the row up to the next multiple of the alignment: 100 pixels of 4 bytes with alignment
  // 256 give 400, remainder 144, so 112 is added to reach 512. A row that is already a multiple
  // stays as it is.
  const std::int64_t remainder = compact % rowAlignment;
  std::int64_t aligned = compact;
  if (remainder != 0 && __builtin_add_overflow(compact, rowAlignment - remainder, &aligned)) return std::nullopt;
  std::int64_t total;
  if (__builtin_mul_overflow(aligned, height, &total)) return std::nullopt;
  return DetailTextureStagingLayout{width, height, bytesPerPixel, compact, aligned, total};
}

std::optional<std::vector<std::uint8_t>> DetailTextureStagingLayout::stage(std::span<const std::uint8_t> compact) const {
  std::int64_t expected;
  // The fields are public, so a layout need not come from `make`; the product is therefore checked
  // again before the comparison.
  if (__builtin_mul_overflow(compactRowBytes, height, &expected) ||
      static_cast<std::int64_t>(compact.size()) != expected) {
    return std::nullopt;
  }
  if (compactRowBytes == alignedRowBytes) return std::vector<std::uint8_t>(compact.begin(), compact.end());
  std::vector<std::uint8_t> staged(static_cast<std::size_t>(totalBytes), 0);
  const auto row = static_cast<std::size_t>(compactRowBytes);
  for (std::int64_t i = 0; i < height; ++i) {
    // The source advances by compact rows and the target by aligned rows, so the end of each
    // target row keeps its initial zeros.
    std::memcpy(staged.data() + static_cast<std::size_t>(i * alignedRowBytes), compact.data() + static_cast<std::size_t>(i) * row, row);
  }
  return staged;
}

std::vector<std::uint8_t> DetailTextureStagingLayout::makeCompactBuffer(std::uint8_t value) const {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(compactRowBytes * height), value);
}

}  // namespace vesk::media
