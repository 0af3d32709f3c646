/*
 * Compares two requests exactly, except for their pixel sides, which may differ slightly.
 */
#include "core/pad/media/VideoProfileRequestSignature.h"

namespace vesk::media {
namespace {

// |a − b| ≤ tolerance without overflowing for any pair of 64-bit values.
bool within(std::int64_t a, std::int64_t b, std::int64_t tolerance) {
  // Unsigned subtraction of the smaller from the larger gives the true distance even across zero:
  // 6 and -1 wrap round to 7.
  const auto difference = a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return difference <= static_cast<std::uint64_t>(tolerance);
}

}  // namespace

// Equivalence does not chain: widths 100 and 107 match, as do 107 and 114, but 100 and 114 do not.
bool VideoProfileRequestSignature::isEquivalent(const VideoProfileRequestSignature& other) const {
  return profile == other.profile && displayViewport == other.displayViewport &&
         preferDisplayAspectRatio == other.preferDisplayAspectRatio &&
         within(widthPixels, other.widthPixels, kPixelTolerance) &&
         within(heightPixels, other.heightPixels, kPixelTolerance);
}

}  // namespace vesk::media
