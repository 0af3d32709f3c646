/*
 * Turns a 16-bit counter into a row of black and white cells and back. encode lays the guards, the
 * counter and its check bits at fixed positions; decode reads the same positions, then recomputes
 * the checksum and returns the counter only when guards and check bits agree. Both sides share the
 * offsets below, so a layout change reaches them together.
 */
#include "tools/stamp-painter/FrameStampCode.h"

namespace vesk::stamp {
namespace {

constexpr std::array<bool, kFrameStampGuardCells> kStartGuard{true, false, true, false};
constexpr std::array<bool, kFrameStampGuardCells> kEndGuard{false, true, false, true};
constexpr int kCounterStart = kFrameStampGuardCells;
constexpr int kCheckStart = kCounterStart + kFrameStampCounterBits;
constexpr int kEndGuardStart = kCheckStart + kFrameStampCheckBits;
// 4 + 16 + 8 + 4 = 32: the four parts must fill the row exactly, or cells would stay unset or be
// written past the end.
static_assert(kEndGuardStart + kFrameStampGuardCells == kFrameStampCells);

}  // namespace

std::uint8_t FrameStampCode::checksum(std::uint16_t counter) {
  // CRC-8, polynomial x^8 + x^2 + x + 1, over the counter's two bytes, high byte first; the
  // final xor keeps an all-white or all-black payload from checking.
  std::uint8_t crc = 0;
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      // A set bit shifted out at the top folds the polynomial back in; counter 1 leaves 0x07 here,
      // and the final xor makes it 0x52.
      crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return static_cast<std::uint8_t>(crc ^ 0x55);
}

FrameStampCells FrameStampCode::encode(std::uint16_t counter) {
  FrameStampCells cells{};
  for (int i = 0; i < kFrameStampGuardCells; ++i) {
    cells[i] = kStartGuard[i];
    cells[kEndGuardStart + i] = kEndGuard[i];
  }
  for (int i = 0; i < kFrameStampCounterBits; ++i) {
    cells[kCounterStart + i] = (counter >> (kFrameStampCounterBits - 1 - i)) & 1;
  }
  const std::uint8_t check = checksum(counter);
  for (int i = 0; i < kFrameStampCheckBits; ++i) {
    cells[kCheckStart + i] = (check >> (kFrameStampCheckBits - 1 - i)) & 1;
  }
  return cells;
}

std::optional<std::uint16_t> FrameStampCode::decode(const FrameStampCells& cells) {
  for (int i = 0; i < kFrameStampGuardCells; ++i) {
    if (cells[i] != kStartGuard[i] || cells[kEndGuardStart + i] != kEndGuard[i]) return std::nullopt;
  }
  std::uint16_t counter = 0;
  for (int i = 0; i < kFrameStampCounterBits; ++i) {
    // Shifts in from the most significant bit, matching the order encode writes.
    counter = static_cast<std::uint16_t>((counter << 1) | (cells[kCounterStart + i] ? 1 : 0));
  }
  std::uint8_t check = 0;
  for (int i = 0; i < kFrameStampCheckBits; ++i) {
    check = static_cast<std::uint8_t>((check << 1) | (cells[kCheckStart + i] ? 1 : 0));
  }
  if (check != checksum(counter)) return std::nullopt;
  return counter;
}

}  // namespace vesk::stamp
