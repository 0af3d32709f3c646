#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vesk::stamp {

// The machine-readable frame stamp: one row of 32 square cells, black or white, on a white
// quiet zone one cell wide. Cells 0-3 are the start guard (black, white, black, white), cells
// 4-19 the 16-bit counter (most significant bit first, black = 1), cells 20-27 a CRC-8 of the
// counter, and cells 28-31 the end guard (white, black, white, black). The guards let a reader
// find the row and measure the cell width at any scale; the CRC rejects a read that mixes two
// stamps or misjudges a cell. A counter wraps after 65,536 frames (18 minutes at 60 Hz), so a
// reader matches it against the painter's log by its low 16 bits and by time.
inline constexpr int kFrameStampCells = 32;
inline constexpr int kFrameStampCounterBits = 16;
inline constexpr int kFrameStampCheckBits = 8;
inline constexpr int kFrameStampGuardCells = 4;

// true = black.
using FrameStampCells = std::array<bool, kFrameStampCells>;

class FrameStampCode {
 public:
  static FrameStampCells encode(std::uint16_t counter);
  // The counter, or nothing when a guard cell or the check bits do not match.
  static std::optional<std::uint16_t> decode(const FrameStampCells& cells);
  static std::uint8_t checksum(std::uint16_t counter);
};

}  // namespace vesk::stamp
