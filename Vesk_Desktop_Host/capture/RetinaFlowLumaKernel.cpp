/*
 * Shrinks a luma plane to a grid of byte averages and counts how that grid differs from an earlier
 * one. Rows are added into 16-bit column sums, which are flushed into 32-bit cell totals for each
 * band of rows and divided by the cell's area. A second pass compares the finished grids, since a
 * cell's edge energy needs its right and lower neighbours. Both grids are judged by the cells the
 * current frame fills.
 */
#include "Vesk_Desktop_Host/capture/RetinaFlowLumaKernel.h"

#include <array>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::host {
namespace {

constexpr int kW = RetinaFlowLumaKernel::kGridWidth;
constexpr int kH = RetinaFlowLumaKernel::kGridHeight;
// 16-bit column sums hold 257 rows of 255 before they could wrap; flush well before.
constexpr int kRowsPerFlush = 256;

// Adds one row of bytes into 16-bit column sums.
void accumulateRow(const std::uint8_t* row, std::uint16_t* sums, int width) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Interleaving with zero widens each block of 16 bytes to 16-bit values. The scalar loop below
  // takes the rest: a width of 1000 leaves 8 pixels.
  for (; x + 16 <= width; x += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    __m128i* low = reinterpret_cast<__m128i*>(sums + x);
    __m128i* high = reinterpret_cast<__m128i*>(sums + x + 8);
    _mm_storeu_si128(low, _mm_add_epi16(_mm_loadu_si128(low), _mm_unpacklo_epi8(bytes, zero)));
    _mm_storeu_si128(high, _mm_add_epi16(_mm_loadu_si128(high), _mm_unpackhi_epi8(bytes, zero)));
  }
#endif
  for (; x < width; ++x) sums[x] = static_cast<std::uint16_t>(sums[x] + row[x]);
}

// Moves the column sums into the cells of one grid row and clears them.
void flushColumns(std::uint16_t* sums, const std::array<int, kW + 1>& columnStart, std::uint32_t* cells) {
  for (int gx = 0; gx < kW; ++gx) {
    std::uint32_t total = 0;
    for (int x = columnStart[gx]; x < columnStart[gx + 1]; ++x) {
      total += sums[x];
      sums[x] = 0;
    }
    // Added rather than assigned, because a tall band is flushed more than once.
    cells[gx] += total;
  }
}

// Sum of the steps to the right and lower neighbours, at most 510. Neighbours without pixels are
// left out, so their stored 0 makes no false edge. A cell of 100 with 130 to its right and 90
// below gives 30 + 10 = 40.
int edgeEnergy(const std::uint8_t* grid, const std::uint8_t* evaluated, int gx, int gy) {
  const int index = gy * kW + gx;
  const int here = grid[index];
  int energy = 0;
  if (gx + 1 < kW && evaluated[index + 1]) energy += std::abs(grid[index + 1] - here);
  if (gy + 1 < kH && evaluated[index + kW]) energy += std::abs(grid[index + kW] - here);
  return energy;
}

}  // namespace

RetinaFlowLumaCounters RetinaFlowLumaKernel::analyze(const std::uint8_t* luma, int width, int height, int stride,
                                                     const std::uint8_t* previous, bool hasPrevious,
                                                     std::uint8_t* current) {
  std::array<int, kW + 1> columnStart{};
  // Spreads any remainder over the columns and ends exactly at `width`. With 160 columns, a width
  // of 1920 gives 12 pixels each, while a width of 100 leaves column 0 empty.
  for (int gx = 0; gx <= kW; ++gx) columnStart[gx] = static_cast<int>(static_cast<std::int64_t>(gx) * width / kW);
  std::array<std::uint8_t, kGridCells> evaluated{};
  thread_local std::vector<std::uint16_t> sums;
  sums.assign(static_cast<std::size_t>(width) + 16, 0);
  std::array<std::uint32_t, kW> cells{};

  for (int gy = 0; gy < kH; ++gy) {
    const int y0 = static_cast<int>(static_cast<std::int64_t>(gy) * height / kH);
    const int y1 = static_cast<int>(static_cast<std::int64_t>(gy + 1) * height / kH);
    cells.fill(0);
    int pending = 0;
    for (int y = y0; y < y1; ++y) {
      accumulateRow(luma + static_cast<std::ptrdiff_t>(y) * stride, sums.data(), width);
      if (++pending == kRowsPerFlush) {
        flushColumns(sums.data(), columnStart, cells.data());
        pending = 0;
      }
    }
    if (pending > 0) flushColumns(sums.data(), columnStart, cells.data());
    const std::uint32_t rows = static_cast<std::uint32_t>(y1 - y0);
    for (int gx = 0; gx < kW; ++gx) {
      const std::uint32_t area = rows * static_cast<std::uint32_t>(columnStart[gx + 1] - columnStart[gx]);
      const int index = gy * kW + gx;
      evaluated[index] = area > 0 ? 1 : 0;
      // Adding half the area rounds to nearest: a sum of 12060 over 120 pixels is stored as 101,
      // not 100. An empty cell skips the division.
      current[index] = area > 0 ? static_cast<std::uint8_t>((cells[gx] + area / 2) / area) : 0;
    }
  }

  RetinaFlowLumaCounters counters;
  for (int gy = 0; gy < kH; ++gy) {
    for (int gx = 0; gx < kW; ++gx) {
      const int index = gy * kW + gx;
      if (!evaluated[index]) continue;
      ++counters.evaluatedCells;
      if (!hasPrevious) continue;
      if (std::abs(current[index] - previous[index]) >= kChangeThreshold) ++counters.changedCells;
      const int delta = std::abs(edgeEnergy(current, evaluated.data(), gx, gy) -
                                 edgeEnergy(previous, evaluated.data(), gx, gy));
      // Maps 0 to 510 onto 0 to 65535, rounding down: a delta of 51 adds 6553.
      counters.edgeEnergyDeltaSum += static_cast<std::uint32_t>(delta * 65535 / 510);
    }
  }
  return counters;
}

}  // namespace vesk::host
