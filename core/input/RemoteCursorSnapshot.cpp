/*
 * Builds a cursor snapshot only after its size, signature, dimensions and hot spot have all
 * passed; the first failed check returns none.
 */
#include "core/input/RemoteCursorSnapshot.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vesk::input {
namespace {

constexpr std::array<std::uint8_t, 8> kPNGSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

std::optional<RemoteCursorSnapshot> RemoteCursorSnapshot::make(std::vector<std::uint8_t> png, double width,
                                                               double height, double hotspotX, double hotspotY) {
  if (png.size() < kMinimumPNGBytes || png.size() > kMaximumPNGBytes) return std::nullopt;
  // The length check above guarantees the eight bytes read here.
  if (!std::equal(kPNGSignature.begin(), kPNGSignature.end(), png.begin())) return std::nullopt;
  if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(hotspotX) || !std::isfinite(hotspotY)) {
    return std::nullopt;
  }
  if (!(width > 0 && width <= kMaximumSidePoints && height > 0 && height <= kMaximumSidePoints)) return std::nullopt;
  // The upper bounds are the sides just validated. On a 32 by 32 image a hot spot at (32, 0)
  // passes and (32.5, 0) fails.
  if (!(hotspotX >= 0 && hotspotX <= width && hotspotY >= 0 && hotspotY <= height)) return std::nullopt;
  return RemoteCursorSnapshot(std::move(png), width, height, hotspotX, hotspotY);
}

}  // namespace vesk::input
