/*
 * Serialises a dock-swipe record field by field in a fixed order, and builds the short header that
 * goes before it. The order and widths of the put calls are the format itself: moving or resizing
 * one shifts all that follow.
 */
#include "Vesk_Desktop_Host/control/DockSwipeRecord.h"

#include <cmath>
#include <limits>

namespace vesk::host {

namespace {

// Little-endian; a field wider than eight bytes is zero beyond them (a shift by 64 or more
// would be undefined).
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  // The lowest byte goes first: 0x0102 with width 2 is written as 02 01.
  for (int i = 0; i < width; ++i) out.push_back(i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);
}

// 16.16 fixed point, truncated toward zero; saturates rather than wrapping.
std::uint32_t fixed16(double value) {
  const double scaled = std::trunc(value * 65536.0);
  // Clamped before the cast, because converting an out-of-range double to an integer is undefined.
  // A NaN ends up as the maximum, since fmin and fmax return their other argument.
  const double clamped = std::fmax(static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                   std::fmin(scaled, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(clamped));
}

}  // namespace

std::vector<std::uint8_t> dockSwipeRecord(std::uint64_t timestamp, std::uint32_t phase, double direction) {
  const bool ended = phase == 4;
  std::vector<std::uint8_t> out;
  // The common fields add up to 68 bytes, and the ended phase adds 28 more.
  out.reserve(ended ? 96 : 68);
  put(out, timestamp, 8);
  put(out, 0, 8);
  put(out, 0, 4);
  put(out, 0, 4);
  put(out, ended ? 2 : 1, 4);
  put(out, 40, 4);
  put(out, 23, 4);
  // The phase sits in the top byte, so phase 4 is stored as 00 00 00 04.
  put(out, static_cast<std::uint64_t>(phase) << 24, 4);
  put(out, 0, 4);
  put(out, 6553, 4);
  put(out, 0, 12);
  put(out, 1, 2);
  put(out, 3, 2);
  // For direction +1 this is 6.5536, truncated to 6; for -1 it is -6, stored as 0xFFFFFFFA.
  put(out, fixed16(direction * 0.0001), 4);
  if (ended) {
    put(out, 28, 4);
    put(out, 9, 4);
    put(out, 0, 4);
    put(out, 1, 4);
    put(out, fixed16(direction * 9999), 4);
    put(out, 0, 8);
  }
  return out;
}

std::vector<std::uint8_t> dockSwipeRecordHeader(std::size_t recordLength) {
  // High byte first, unlike the record: 96 gives 00 60. The length must fit in 16 bits.
  return {static_cast<std::uint8_t>((recordLength >> 8) & 0xff), static_cast<std::uint8_t>(recordLength & 0xff), 0x10,
          0x6d};
}

}  // namespace vesk::host
