#pragma once

#include <cstdint>

namespace vesk::host {

// What one luma analysis counts: grid cells whose mean luma changed, the sum of the cells'
// edge-energy changes (each cell 0 ... 65535) and the cells evaluated (those covering at least
// one pixel; all 16,640 for any frame of at least 160 × 104).
struct RetinaFlowLumaCounters {
  std::uint32_t changedCells = 0;
  std::uint32_t edgeEnergyDeltaSum = 0;
  std::uint32_t evaluatedCells = 0;

  friend bool operator==(const RetinaFlowLumaCounters&, const RetinaFlowLumaCounters&) = default;
};

// The luma analysis on the CPU: box-reduces an 8-bit luma plane to a fixed 160 × 104 grid of
// mean values, then compares the grid with the previous frame's. A cell changed when its mean
// moved by at least `kChangeThreshold` levels; its edge energy is the sum of the absolute
// differences to its right and lower neighbours (0 ... 510), and its change is scaled to
// 0 ... 65535. Every pixel of the plane is read once, row by row, with 16 bytes per step, so the
// cost follows the memory read of the plane.
class RetinaFlowLumaKernel {
 public:
  static constexpr int kGridWidth = 160;
  static constexpr int kGridHeight = 104;
  static constexpr int kGridCells = kGridWidth * kGridHeight;
  static constexpr int kChangeThreshold = 2;

  // Writes the grid of the plane (`width` × `height` pixels, rows `stride` bytes apart) into
  // `current` (kGridCells bytes); cells that cover no pixel are 0. Returns the counters against
  // `previous` (kGridCells bytes), which are meaningful only when `hasPrevious`.
  static RetinaFlowLumaCounters analyze(const std::uint8_t* luma, int width, int height, int stride,
                                        const std::uint8_t* previous, bool hasPrevious, std::uint8_t* current);
};

}  // namespace vesk::host
