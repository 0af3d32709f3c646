#pragma once

// Internal to the conversion: the fixed-point BT.709 coefficients and the kernels of each CPU
// level. Every kernel gives exactly the bytes of the scalar form; the vector ones return the first
// column they left for a narrower form.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/capture/NV12Conversion.h"

namespace vesk::platform::capture::kernels {

// BT.709 in video range from full-range RGB, in 16.16 fixed point (219/255 for luma,
// 224/255 for chroma folded into the coefficients).
constexpr int kYR = 11966, kYG = 40254, kYB = 4064;
constexpr int kCbR = -6596, kCbG = -22189, kCbB = 28784;
constexpr int kCrR = 28784, kCrG = -26145, kCrB = -2639;

// The scaled conversion's area filter: an output pixel is the sum of its source pixels weighed
// by row share × column share, rounded off these bits.
constexpr int kFilterShift = CaptureScaleMap::kRowWeightBits + CaptureScaleMap::kColumnWeightBits;
constexpr int kFilterHalf = 1 << (kFilterShift - 1);

// The separable filter runs for spans of at most this many taps per axis (the row sums of one
// output row then fit 16-bit lanes: 255 · 128), and in chunks of output columns, so that a
// chunk's sums and filtered pixels stay on the stack.
constexpr int kMaxSeparableTaps = 8;
constexpr int kChunkColumns = 128;  // even, so 2 × 2 blocks never straddle two chunks
constexpr int kChunkSourcePixels = kChunkColumns * kMaxSeparableTaps + 2;
// Row sums of one chunk: four 16-bit lanes per source pixel, and one pixel more that an odd
// number of column taps reads with a zero share.
constexpr int kChunkSumLanes = kChunkSourcePixels * 4 + 4;

// How far ahead along a source row the vector kernels ask for memory. The capture converts a
// frame the X server has just written, which is no longer in the cache: the hardware prefetcher
// alone leaves the kernels waiting for memory (a cold 1080p frame took twice as long as a cached
// one, a quarter less with this).
constexpr int kPrefetchBytes = 2048;

// Whether this CPU (and the system) runs AVX2 code.
bool cpuHasAVX2();

// Two BGRA rows (`src0` on top; the same row twice for an odd last row) to the luma of both and
// the chroma of their 2 × 2 blocks, for output columns `ox` to `lastColumn`; source pixel x sits
// at `(x - originX) * 4`. An odd last column pairs with itself. The scalar form does all columns.
void convertRowPairScalar(const std::uint8_t* src0, const std::uint8_t* src1, int originX, std::uint8_t* luma0,
                          std::uint8_t* luma1, std::uint8_t* chroma, int ox, int lastColumn);

// Vertical pass: for each of `bytes` bytes from `first`, the sum over `taps` rows (`stride`
// apart) weighed by `weights`, into `sums`; then four zero lanes after them.
inline void sumRowsTail(const std::uint8_t* first, std::ptrdiff_t stride, const std::int32_t* weights, int taps,
                        int from, int bytes, std::int16_t* sums) {
  for (int k = from; k < bytes; ++k) {
    int sum = 0;
    for (int j = 0; j < taps; ++j) sum += weights[j] * first[j * stride + k];
    sums[k] = static_cast<std::int16_t>(sum);
  }
  // The pixel after the last may be read with a zero share when the column taps are odd.
  std::memset(sums + bytes, 0, 4 * sizeof(std::int16_t));
}

// Horizontal pass: `count` output pixels as BGRA bytes into `out`, output i reading the row sums
// of source pixels from `firsts[i]` (`sums` starts at source pixel `sourceFirst`) with the paired
// shares `pairs + i * pairCount`. The scalar form does all of them from `from`.
inline void filterColumnsScalar(const std::int16_t* sums, int sourceFirst, const int* firsts,
                                const std::int32_t* pairs, int pairCount, int from, int count, std::uint8_t* out) {
  for (int i = from; i < count; ++i) {
    const std::int16_t* at = sums + static_cast<std::ptrdiff_t>(firsts[i] - sourceFirst) * 4;
    const std::int32_t* shares = pairs + static_cast<std::ptrdiff_t>(i) * pairCount;
    for (int channel = 0; channel < 4; ++channel) {
      int sum = 0;
      for (int k = 0; k < pairCount; ++k) {
        const auto pair = static_cast<std::uint32_t>(shares[k]);
        sum += static_cast<std::int16_t>(pair & 0xFFFF) * at[8 * k + channel] +
               static_cast<std::int16_t>(pair >> 16) * at[8 * k + 4 + channel];
      }
      out[4 * i + channel] = static_cast<std::uint8_t>((sum + kFilterHalf) >> kFilterShift);
    }
  }
}

// Exact halving: `count` output pixels as BGRA bytes into `out`, output i the rounded mean of the
// 2 × 2 source pixels from pixel 2i of rows `top` and `bottom` (what the area filter gives for a
// content of half the source's size: shares 1/2 × 1/2). The scalar form does all from `from`.
inline void halveRowsScalar(const std::uint8_t* top, const std::uint8_t* bottom, int from, int count,
                            std::uint8_t* out) {
  for (int i = from; i < count; ++i) {
    for (int channel = 0; channel < 4; ++channel) {
      const int sum = top[8 * i + channel] + top[8 * i + 4 + channel] + bottom[8 * i + channel] +
                      bottom[8 * i + 4 + channel];
      out[4 * i + channel] = static_cast<std::uint8_t>((sum + 2) >> 2);
    }
  }
}

#if defined(__SSE2__)
int halveRowsSSE2(const std::uint8_t* top, const std::uint8_t* bottom, int count, std::uint8_t* out);
int convertRowPairSSE2(const std::uint8_t* src0, const std::uint8_t* src1, int originX, std::uint8_t* luma0,
                       std::uint8_t* luma1, std::uint8_t* chroma, int ox, int lastColumn);
void sumRowsSSE2(const std::uint8_t* first, std::ptrdiff_t stride, const std::int32_t* weights, int taps, int bytes,
                 std::int16_t* sums);
int filterColumnsSSE2(const std::int16_t* sums, int sourceFirst, const int* firsts, const std::int32_t* pairs,
                      int pairCount, int count, std::uint8_t* out);
#endif

#if defined(__x86_64__) || defined(__i386__)
// Only when cpuHasAVX2().
int halveRowsAVX2(const std::uint8_t* top, const std::uint8_t* bottom, int count, std::uint8_t* out);
int convertRowPairAVX2(const std::uint8_t* src0, const std::uint8_t* src1, int originX, std::uint8_t* luma0,
                       std::uint8_t* luma1, std::uint8_t* chroma, int ox, int lastColumn);
void sumRowsAVX2(const std::uint8_t* first, std::ptrdiff_t stride, const std::int32_t* weights, int taps, int bytes,
                 std::int16_t* sums);
int filterColumnsAVX2(const std::int16_t* sums, int sourceFirst, const int* firsts, const std::int32_t* pairs,
                      int pairCount, int count, std::uint8_t* out);
#endif

}  // namespace vesk::platform::capture::kernels
