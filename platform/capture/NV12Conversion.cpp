#include "platform/capture/NV12Conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/capture/NV12ConversionKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::platform::capture {
namespace {

using kernels::kCbB;
using kernels::kCbG;
using kernels::kCbR;
using kernels::kCrB;
using kernels::kCrG;
using kernels::kCrR;
using kernels::kYB;
using kernels::kYG;
using kernels::kYR;

inline std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline int lumaOf(int r, int g, int b) { return (kYR * r + kYG * g + kYB * b + (16 << 16) + 32768) >> 16; }

constexpr int kFilterShift = CaptureScaleMap::kRowWeightBits + CaptureScaleMap::kColumnWeightBits;
constexpr int kFilterHalf = 1 << (kFilterShift - 1);

struct Averaged {
  int r = 0, g = 0, b = 0;
};

// Luma of the four pixels of a 2 × 2 block (or fewer at an odd edge) and the chroma of their mean.
inline void storeBlock(const Averaged (&p)[2][2], std::uint8_t* luma0, std::uint8_t* luma1, int ox, int ox1,
                       std::uint8_t* chroma) {
  luma0[ox] = static_cast<std::uint8_t>(lumaOf(p[0][0].r, p[0][0].g, p[0][0].b));
  luma0[ox1] = static_cast<std::uint8_t>(lumaOf(p[0][1].r, p[0][1].g, p[0][1].b));
  luma1[ox] = static_cast<std::uint8_t>(lumaOf(p[1][0].r, p[1][0].g, p[1][0].b));
  luma1[ox1] = static_cast<std::uint8_t>(lumaOf(p[1][1].r, p[1][1].g, p[1][1].b));
  const int sumR = p[0][0].r + p[0][1].r + p[1][0].r + p[1][1].r;
  const int sumG = p[0][0].g + p[0][1].g + p[1][0].g + p[1][1].g;
  const int sumB = p[0][0].b + p[0][1].b + p[1][0].b + p[1][1].b;
  // Sums of four pixels: two more bits of shift give the mean.
  chroma[ox & ~1] = clampByte((kCbR * sumR + kCbG * sumG + kCbB * sumB + (128 << 18) + (1 << 17)) >> 18);
  chroma[(ox & ~1) + 1] = clampByte((kCrR * sumR + kCrG * sumG + kCrB * sumB + (128 << 18) + (1 << 17)) >> 18);
}

// The weighted mean of the row taps × column taps BGRA pixels from `topLeft`, straight from the
// source. Works for spans of any width.
inline Averaged areaAverage(const std::uint8_t* topLeft, std::ptrdiff_t stride, const std::int32_t* columnWeights,
                            int columnTaps, const std::int32_t* rowWeights, int rowTaps) {
  int r = 0, g = 0, b = 0;
  for (int j = 0; j < rowTaps; ++j) {
    const int rowWeight = rowWeights[j];
    if (rowWeight == 0) continue;
    const std::uint8_t* p = topLeft + j * stride;
    int rowR = 0, rowG = 0, rowB = 0;
    for (int i = 0; i < columnTaps; ++i) {
      const int w = columnWeights[i];
      rowB += w * p[i * 4 + 0];
      rowG += w * p[i * 4 + 1];
      rowR += w * p[i * 4 + 2];
    }
    r += rowWeight * rowR;
    g += rowWeight * rowG;
    b += rowWeight * rowB;
  }
  return Averaged{(r + kFilterHalf) >> kFilterShift, (g + kFilterHalf) >> kFilterShift,
                  (b + kFilterHalf) >> kFilterShift};
}

void convertScaledDirect(const BgraView& source, const CaptureScaleMap& map, const PixelRect& rect,
                         CapturePixelBuffer& out) {
  const int lastRow = rect.bottom() - 1;
  const int lastColumn = rect.right() - 1;
  for (int oy = rect.y; oy <= lastRow; oy += 2) {
    const int oy1 = std::min(oy + 1, lastRow);
    const CaptureScaleMap::Span rows[2] = {map.rowSpan(oy), map.rowSpan(oy1)};
    const std::uint8_t* top[2] = {
        source.pixels + static_cast<std::ptrdiff_t>(rows[0].first - source.originY) * source.stride,
        source.pixels + static_cast<std::ptrdiff_t>(rows[1].first - source.originY) * source.stride};
    std::uint8_t* luma0 = out.mutableLuma() + static_cast<std::ptrdiff_t>(oy) * out.lumaStride();
    std::uint8_t* luma1 = out.mutableLuma() + static_cast<std::ptrdiff_t>(oy1) * out.lumaStride();
    std::uint8_t* chroma = out.mutableChroma() + static_cast<std::ptrdiff_t>(oy / 2) * out.chromaStride();
    for (int ox = rect.x; ox <= lastColumn; ox += 2) {
      const int ox1 = std::min(ox + 1, lastColumn);
      const CaptureScaleMap::Span columns[2] = {map.columnSpan(ox), map.columnSpan(ox1)};
      Averaged block[2][2];
      for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
          block[j][i] = areaAverage(top[j] + static_cast<std::ptrdiff_t>(columns[i].first - source.originX) * 4,
                                    source.stride, columns[i].weights, map.columnTaps(), rows[j].weights, map.rowTaps());
        }
      }
      storeBlock(block, luma0, luma1, ox, ox1, chroma);
    }
  }
}

#if defined(__SSE2__)
// Separable form for the usual scales: each output row first sums its source rows per source
// column into 16-bit lanes (row shares sum to 128, so 255 · 128 fits), then each output pixel
// sums its columns from there two at a time. Output columns go in chunks so that the row sums
// live on the stack.
constexpr int kMaxSeparableTaps = 8;
constexpr int kChunkColumns = 128;  // even, so 2 × 2 blocks never straddle two chunks
constexpr int kChunkSourcePixels = kChunkColumns * kMaxSeparableTaps + 2;

void sumRows(const std::uint8_t* first, std::ptrdiff_t stride, const std::int32_t* weights, int taps, int bytes,
             std::int16_t* sums) {
  __m128i w[kMaxSeparableTaps];
  for (int j = 0; j < taps; ++j) w[j] = _mm_set1_epi16(static_cast<std::int16_t>(weights[j]));
  const __m128i zero = _mm_setzero_si128();
  int k = 0;
  for (; k + 16 <= bytes; k += 16) {
    __m128i lo = zero;
    __m128i hi = zero;
    for (int j = 0; j < taps; ++j) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + j * stride + k));
      lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), w[j]));
      hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), w[j]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + k), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + k + 8), hi);
  }
  for (; k < bytes; ++k) {
    int sum = 0;
    for (int j = 0; j < taps; ++j) sum += weights[j] * first[j * stride + k];
    sums[k] = static_cast<std::int16_t>(sum);
  }
  // The pixel after the last may be read with a zero share when the column taps are odd.
  std::memset(sums + bytes, 0, 4 * sizeof(std::int16_t));
}

// The area averages of one output pixel from its row sums: [B G R A] in 32-bit lanes.
inline __m128i sumColumns(const std::int16_t* sums, const std::int32_t* pairs, int pairCount) {
  __m128i acc = _mm_setzero_si128();
  for (int k = 0; k < pairCount; ++k) {
    // B0 G0 R0 A0 B1 G1 R1 A1 -> B0 B1 G0 G1 R0 R1 A0 A1, then one multiply-add per channel.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 8 * k));
    const __m128i interleaved = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(interleaved, _mm_set1_epi32(pairs[k])));
  }
  return _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(kFilterHalf)), kFilterShift);
}

// Pairs of 32-bit lanes (0+1, 2+3) of `a` and of `b` added: [a01 a23 b01 b23].
inline __m128i addAdjacent(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a);
  const __m128 fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// storeBlock for two 16-bit [B G R A B G R A] rows of two pixels each, the same arithmetic four
// pixels at a time (the luma coefficients are all even, so halved they fit 16-bit lanes).
inline void storeBlockVector(__m128i top, __m128i bottom, std::uint8_t* luma0, std::uint8_t* luma1, int ox, int ox1,
                             std::uint8_t* chroma) {
  const __m128i lumaCoefficients = _mm_setr_epi16(kYB / 2, kYG / 2, kYR / 2, 0, kYB / 2, kYG / 2, kYR / 2, 0);
  __m128i y = addAdjacent(_mm_madd_epi16(top, lumaCoefficients), _mm_madd_epi16(bottom, lumaCoefficients));
  y = _mm_srai_epi32(_mm_add_epi32(y, _mm_set1_epi32((16 << 15) + 16384)), 15);
  const __m128i yBytes = _mm_packus_epi16(_mm_packs_epi32(y, y), _mm_setzero_si128());
  const auto lumas = static_cast<std::uint32_t>(_mm_cvtsi128_si32(yBytes));
  luma0[ox1] = static_cast<std::uint8_t>(lumas >> 8);
  luma0[ox] = static_cast<std::uint8_t>(lumas);
  luma1[ox1] = static_cast<std::uint8_t>(lumas >> 24);
  luma1[ox] = static_cast<std::uint8_t>(lumas >> 16);
  // Sums of the four pixels per channel, twice, against the Cb and the Cr coefficients.
  __m128i sum = _mm_add_epi16(top, bottom);
  sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
  sum = _mm_unpacklo_epi64(sum, sum);
  const __m128i chromaCoefficients = _mm_setr_epi16(kCbB, kCbG, kCbR, 0, kCrB, kCrG, kCrR, 0);
  __m128i c = addAdjacent(_mm_madd_epi16(sum, chromaCoefficients), _mm_setzero_si128());
  c = _mm_srai_epi32(_mm_add_epi32(c, _mm_set1_epi32((128 << 18) + (1 << 17))), 18);
  const __m128i cBytes = _mm_packus_epi16(_mm_packs_epi32(c, c), _mm_setzero_si128());
  const auto cbcr = static_cast<std::uint32_t>(_mm_cvtsi128_si32(cBytes));
  chroma[ox & ~1] = static_cast<std::uint8_t>(cbcr);
  chroma[(ox & ~1) + 1] = static_cast<std::uint8_t>(cbcr >> 8);
}

void convertScaledSeparable(const BgraView& source, const CaptureScaleMap& map, const PixelRect& rect,
                            CapturePixelBuffer& out) {
  alignas(16) std::int16_t sums[2][kChunkSourcePixels * 4 + 4];
  const int columnTaps = map.columnTaps();
  const int rowTaps = map.rowTaps();
  const int pairCount = (columnTaps + 1) / 2;
  const int lastRow = rect.bottom() - 1;
  const int lastColumn = rect.right() - 1;
  for (int oy = rect.y; oy <= lastRow; oy += 2) {
    const int oy1 = std::min(oy + 1, lastRow);
    const CaptureScaleMap::Span rows[2] = {map.rowSpan(oy), map.rowSpan(oy1)};
    const int rowCount = oy1 == oy ? 1 : 2;
    std::uint8_t* luma0 = out.mutableLuma() + static_cast<std::ptrdiff_t>(oy) * out.lumaStride();
    std::uint8_t* luma1 = out.mutableLuma() + static_cast<std::ptrdiff_t>(oy1) * out.lumaStride();
    std::uint8_t* chroma = out.mutableChroma() + static_cast<std::ptrdiff_t>(oy / 2) * out.chromaStride();
    for (int chunk = rect.x; chunk <= lastColumn; chunk += kChunkColumns) {
      const int chunkLast = std::min(chunk + kChunkColumns - 1, lastColumn);
      const int sourceFirst = map.columnSpan(chunk).first;
      const int sourceEnd = map.columnSpan(chunkLast).first + columnTaps;
      for (int j = 0; j < rowCount; ++j) {
        const std::uint8_t* topLeft = source.pixels +
                                      static_cast<std::ptrdiff_t>(rows[j].first - source.originY) * source.stride +
                                      static_cast<std::ptrdiff_t>(sourceFirst - source.originX) * 4;
        sumRows(topLeft, source.stride, rows[j].weights, rowTaps, (sourceEnd - sourceFirst) * 4, sums[j]);
      }
      const std::int16_t* rowSums[2] = {sums[0], sums[rowCount - 1]};
      for (int ox = chunk; ox <= chunkLast; ox += 2) {
        const int ox1 = std::min(ox + 1, lastColumn);
        const CaptureScaleMap::Span columns[2] = {map.columnSpan(ox), map.columnSpan(ox1)};
        const std::ptrdiff_t at0 = static_cast<std::ptrdiff_t>(columns[0].first - sourceFirst) * 4;
        const std::ptrdiff_t at1 = static_cast<std::ptrdiff_t>(columns[1].first - sourceFirst) * 4;
        const __m128i top = _mm_packs_epi32(sumColumns(rowSums[0] + at0, columns[0].pairs, pairCount),
                                            sumColumns(rowSums[0] + at1, columns[1].pairs, pairCount));
        const __m128i bottom = _mm_packs_epi32(sumColumns(rowSums[1] + at0, columns[0].pairs, pairCount),
                                               sumColumns(rowSums[1] + at1, columns[1].pairs, pairCount));
        storeBlockVector(top, bottom, luma0, luma1, ox, ox1, chroma);
      }
    }
  }
}
#endif

}  // namespace

PixelRect PixelRect::intersected(const PixelRect& other) const {
  const int left = std::max(x, other.x);
  const int top = std::max(y, other.y);
  const int r = std::min(right(), other.right());
  const int b = std::min(bottom(), other.bottom());
  if (r <= left || b <= top) return PixelRect{};
  return PixelRect{left, top, r - left, b - top};
}

PixelRect PixelRect::united(const PixelRect& other) const {
  if (empty()) return other;
  if (other.empty()) return *this;
  const int left = std::min(x, other.x);
  const int top = std::min(y, other.y);
  return PixelRect{left, top, std::max(right(), other.right()) - left, std::max(bottom(), other.bottom()) - top};
}

PixelRect PixelRect::evenAligned(const PixelRect& bounds) const {
  if (empty()) return PixelRect{};
  const int left = x & ~1;
  const int top = y & ~1;
  const int r = (right() + 1) & ~1;
  const int b = (bottom() + 1) & ~1;
  return PixelRect{left, top, r - left, b - top}.intersected(bounds);
}

CaptureScaleMap::CaptureScaleMap(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight)
    : sourceBounds_{0, 0, sourceWidth, sourceHeight} {
  identity_ = sourceWidth == outputWidth && sourceHeight == outputHeight;
  const double scale = std::min(static_cast<double>(outputWidth) / sourceWidth,
                                static_cast<double>(outputHeight) / sourceHeight);
  int contentWidth = identity_ ? outputWidth : std::clamp(static_cast<int>(std::lround(sourceWidth * scale)), 1, outputWidth);
  int contentHeight =
      identity_ ? outputHeight : std::clamp(static_cast<int>(std::lround(sourceHeight * scale)), 1, outputHeight);
  const int offsetX = ((outputWidth - contentWidth) / 2) & ~1;
  const int offsetY = ((outputHeight - contentHeight) / 2) & ~1;
  content_ = PixelRect{offsetX, offsetY, contentWidth, contentHeight};
  columns_.build(sourceWidth, offsetX, contentWidth, outputWidth, kColumnWeightBits);
  rows_.build(sourceHeight, offsetY, contentHeight, outputHeight, kRowWeightBits);
}

void CaptureScaleMap::Axis::build(int sourceLength, int contentOffset, int contentLength, int outputLength,
                                  int weightBits) {
  offset = contentOffset;
  length = contentLength;
  // Output pixel c covers the source interval [c·S/C, (c+1)·S/C). In units of 1/C of a source
  // pixel, source pixel s is [s·C, (s+1)·C) and output pixel c is [c·S, (c+1)·S): all integers.
  const std::int64_t s = sourceLength;
  const std::int64_t c = contentLength;
  const auto spanOf = [&](std::int64_t i) {
    const std::int64_t begin = i * s / c;
    const std::int64_t end = std::min(((i + 1) * s + c - 1) / c, s);
    return std::pair<int, int>{static_cast<int>(begin), static_cast<int>(end)};
  };
  taps = 1;
  for (std::int64_t i = 0; i < c; ++i) {
    const auto [begin, end] = spanOf(i);
    taps = std::max(taps, end - begin);
  }
  // Every output reads the same number of pixels, so the inner loops have a fixed length: a
  // shorter span is widened (towards the start at the source's far edge) with zero weights.
  firsts.assign(static_cast<std::size_t>(outputLength), 0);
  weights.assign(static_cast<std::size_t>(outputLength) * static_cast<std::size_t>(taps), 0);
  const std::int64_t kOne = std::int64_t{1} << weightBits;
  for (int output = 0; output < outputLength; ++output) {
    const auto at = static_cast<std::size_t>(output);
    std::int32_t* w = weights.data() + at * static_cast<std::size_t>(taps);
    const int i = output - contentOffset;
    if (i < 0 || i >= contentLength) {
      // Outside the content: the nearest edge pixel.
      firsts[at] = i < 0 ? 0 : sourceLength - taps;
      w[i < 0 ? 0 : taps - 1] = static_cast<std::int32_t>(kOne);
      continue;
    }
    const auto [begin, end] = spanOf(i);
    const int first = std::min(begin, sourceLength - taps);
    firsts[at] = first;
    // Shares rounded from the running total, so that they always sum to exactly kOne (a
    // uniform colour stays exactly that colour) and none is negative.
    std::int64_t covered = 0;
    std::int64_t given = 0;
    for (int p = begin; p < end; ++p) {
      const std::int64_t overlap = std::min<std::int64_t>((p + 1) * c, (i + 1) * s) - std::max<std::int64_t>(p * c, i * s);
      covered += overlap;
      const std::int64_t upTo = (covered * kOne + s / 2) / s;
      w[p - first] = static_cast<std::int32_t>(upTo - given);
      given = upTo;
    }
  }
  const std::size_t pairCount = (static_cast<std::size_t>(taps) + 1) / 2;
  pairs.assign(static_cast<std::size_t>(outputLength) * pairCount, 0);
  for (std::size_t output = 0; output < static_cast<std::size_t>(outputLength); ++output) {
    const std::int32_t* w = weights.data() + output * static_cast<std::size_t>(taps);
    for (std::size_t k = 0; k < pairCount; ++k) {
      const std::int32_t even = w[2 * k];
      const std::int32_t odd = 2 * k + 1 < static_cast<std::size_t>(taps) ? w[2 * k + 1] : 0;
      pairs[output * pairCount + k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(even) |
                                                                (static_cast<std::uint32_t>(odd) << 16));
    }
  }
}

std::pair<int, int> CaptureScaleMap::Axis::outputsReading(int begin, int end) const {
  // Spans only move forwards along the axis, so the readers of a source interval are contiguous.
  const auto contentBegin = firsts.begin() + offset;
  const auto contentEnd = contentBegin + length;
  const auto from = std::partition_point(contentBegin, contentEnd, [&](int first) { return first + taps <= begin; });
  const auto to = std::partition_point(from, contentEnd, [&](int first) { return first < end; });
  return {static_cast<int>(from - firsts.begin()), static_cast<int>(to - firsts.begin())};
}

PixelRect CaptureScaleMap::outputRectFor(const PixelRect& source) const {
  const PixelRect clipped = source.intersected(sourceBounds_);
  if (clipped.empty()) return PixelRect{};
  if (identity_) return clipped.evenAligned(content_);
  const auto [left, right] = columns_.outputsReading(clipped.x, clipped.right());
  const auto [top, bottom] = rows_.outputsReading(clipped.y, clipped.bottom());
  return PixelRect{left, top, right - left, bottom - top}.evenAligned(content_);
}

PixelRect CaptureScaleMap::sourceRectFor(const PixelRect& output) const {
  const PixelRect clipped =
      output.intersected(PixelRect{0, 0, static_cast<int>(columns_.firsts.size()), static_cast<int>(rows_.firsts.size())});
  if (clipped.empty()) return PixelRect{};
  const int left = columnSpan(clipped.x).first;
  const int top = rowSpan(clipped.y).first;
  const int r = columnSpan(clipped.right() - 1).first + columns_.taps;
  const int b = rowSpan(clipped.bottom() - 1).first + rows_.taps;
  return PixelRect{left, top, r - left, b - top};
}

namespace {

// Same size, scalar: the 2 × 2 blocks of two output rows from output column `ox` to `lastColumn`.
// An odd last column (row) pairs with itself, so that its chroma is the mean of what it has.
void convertSameSizeColumns(const std::uint8_t* src0, const std::uint8_t* src1, int originX, std::uint8_t* luma0,
                            std::uint8_t* luma1, std::uint8_t* chroma, int ox, int lastColumn) {
  for (; ox <= lastColumn; ox += 2) {
    const int ox1 = std::min(ox + 1, lastColumn);
    const std::uint8_t* a = src0 + (ox - originX) * 4;
    const std::uint8_t* b = src0 + (ox1 - originX) * 4;
    const std::uint8_t* c = src1 + (ox - originX) * 4;
    const std::uint8_t* d = src1 + (ox1 - originX) * 4;
    luma0[ox] = static_cast<std::uint8_t>(lumaOf(a[2], a[1], a[0]));
    luma0[ox1] = static_cast<std::uint8_t>(lumaOf(b[2], b[1], b[0]));
    luma1[ox] = static_cast<std::uint8_t>(lumaOf(c[2], c[1], c[0]));
    luma1[ox1] = static_cast<std::uint8_t>(lumaOf(d[2], d[1], d[0]));
    const int sumR = a[2] + b[2] + c[2] + d[2];
    const int sumG = a[1] + b[1] + c[1] + d[1];
    const int sumB = a[0] + b[0] + c[0] + d[0];
    chroma[ox & ~1] = clampByte((kCbR * sumR + kCbG * sumG + kCbB * sumB + (128 << 18) + (1 << 17)) >> 18);
    chroma[(ox & ~1) + 1] = clampByte((kCrR * sumR + kCrG * sumG + kCrB * sumB + (128 << 18) + (1 << 17)) >> 18);
  }
}

#if defined(__SSE2__)
// The luma of the four BGRA pixels at `p`, unrounded, as 32-bit lanes (the same sums as lumaOf,
// halved: the luma coefficients are all even, so halved they fit 16-bit lanes and the halving is
// exact).
inline __m128i halfLumaSums(__m128i pixels, __m128i zero, __m128i coefficients) {
  const __m128i first = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), coefficients);
  const __m128i second = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), coefficients);
  return addAdjacent(first, second);
}

// Cb and Cr of the two 2 × 2 blocks in `top` and `bottom` (four BGRA pixels each) as 32-bit
// lanes [Cb0 Cr0 Cb1 Cr1], rounded and shifted as in the scalar form, not yet clamped.
inline __m128i chromaOfTwoBlocks(__m128i top, __m128i bottom, __m128i zero, __m128i coefficients) {
  const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
  const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
  // Per channel sums of four pixels (at most 1020) for block 0, then block 1.
  const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
  const __m128i block0 = _mm_madd_epi16(_mm_unpacklo_epi64(sums, sums), coefficients);
  const __m128i block1 = _mm_madd_epi16(_mm_unpackhi_epi64(sums, sums), coefficients);
  const __m128i c = addAdjacent(block0, block1);
  return _mm_srai_epi32(_mm_add_epi32(c, _mm_set1_epi32((128 << 18) + (1 << 17))), 18);
}

// Eight columns of two output rows from `ox` at a time, exactly the scalar arithmetic; returns
// the first column left for the scalar form (never more than seven, including an odd last one).
int convertSameSizeVector(const std::uint8_t* src0, const std::uint8_t* src1, int originX, std::uint8_t* luma0,
                          std::uint8_t* luma1, std::uint8_t* chroma, int ox, int lastColumn) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lumaCoefficients = _mm_setr_epi16(kYB / 2, kYG / 2, kYR / 2, 0, kYB / 2, kYG / 2, kYR / 2, 0);
  const __m128i lumaRounding = _mm_set1_epi32((16 << 15) + 16384);
  const __m128i chromaCoefficients = _mm_setr_epi16(kCbB, kCbG, kCbR, 0, kCrB, kCrG, kCrR, 0);
  for (; ox + 7 <= lastColumn; ox += 8) {
    const std::uint8_t* a = src0 + static_cast<std::ptrdiff_t>(ox - originX) * 4;
    const std::uint8_t* b = src1 + static_cast<std::ptrdiff_t>(ox - originX) * 4;
    const __m128i top0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i top1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16));
    const __m128i bottom0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i bottom1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
    const __m128i y0 = _mm_srai_epi32(_mm_add_epi32(halfLumaSums(top0, zero, lumaCoefficients), lumaRounding), 15);
    const __m128i y1 = _mm_srai_epi32(_mm_add_epi32(halfLumaSums(top1, zero, lumaCoefficients), lumaRounding), 15);
    const __m128i y2 = _mm_srai_epi32(_mm_add_epi32(halfLumaSums(bottom0, zero, lumaCoefficients), lumaRounding), 15);
    const __m128i y3 = _mm_srai_epi32(_mm_add_epi32(halfLumaSums(bottom1, zero, lumaCoefficients), lumaRounding), 15);
    const __m128i lumas = _mm_packus_epi16(_mm_packs_epi32(y0, y1), _mm_packs_epi32(y2, y3));
    // The bottom row first: when the last row pairs with itself both are the same row.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(luma1 + ox), _mm_unpackhi_epi64(lumas, lumas));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(luma0 + ox), lumas);
    const __m128i c0 = chromaOfTwoBlocks(top0, bottom0, zero, chromaCoefficients);
    const __m128i c1 = chromaOfTwoBlocks(top1, bottom1, zero, chromaCoefficients);
    const __m128i c = _mm_packs_epi32(c0, c1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(chroma + (ox & ~1)), _mm_packus_epi16(c, c));
  }
  return ox;
}
#endif

// Same size: walk the source rows directly, two rows and two columns at a time.
void convertSameSize(const BgraView& source, const PixelRect& rect, CapturePixelBuffer& out, ConversionKernel kernel) {
  std::uint8_t* lumaBase = out.mutableLuma();
  const int lastRowIdentity = rect.bottom() - 1;
  const int lastColumnIdentity = rect.right() - 1;
  for (int oy = rect.y; oy <= lastRowIdentity; oy += 2) {
    const int oy1 = std::min(oy + 1, lastRowIdentity);
    const std::uint8_t* src0 = source.pixels + static_cast<std::ptrdiff_t>(oy - source.originY) * source.stride;
    const std::uint8_t* src1 = source.pixels + static_cast<std::ptrdiff_t>(oy1 - source.originY) * source.stride;
    std::uint8_t* luma0 = lumaBase + static_cast<std::ptrdiff_t>(oy) * out.lumaStride();
    std::uint8_t* luma1 = lumaBase + static_cast<std::ptrdiff_t>(oy1) * out.lumaStride();
    std::uint8_t* chroma = out.mutableChroma() + static_cast<std::ptrdiff_t>(oy / 2) * out.chromaStride();
    int ox = rect.x;
#if defined(__x86_64__) || defined(__i386__)
    if (kernel == ConversionKernel::avx2) {
      ox = kernels::convertSameSizeAVX2(src0, src1, source.originX, luma0, luma1, chroma, ox, lastColumnIdentity);
    }
#endif
#if defined(__SSE2__)
    if (kernel != ConversionKernel::scalar) {
      ox = convertSameSizeVector(src0, src1, source.originX, luma0, luma1, chroma, ox, lastColumnIdentity);
    }
#endif
    convertSameSizeColumns(src0, src1, source.originX, luma0, luma1, chroma, ox, lastColumnIdentity);
  }
}

}  // namespace

bool conversionKernelSupported(ConversionKernel kernel) {
  switch (kernel) {
    case ConversionKernel::scalar:
      return true;
    case ConversionKernel::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case ConversionKernel::avx2:
#if defined(__SSE2__)
      return kernels::cpuHasAVX2();
#else
      return false;
#endif
  }
  return false;
}

ConversionKernel bestConversionKernel() {
  static const ConversionKernel best = conversionKernelSupported(ConversionKernel::avx2)   ? ConversionKernel::avx2
                                       : conversionKernelSupported(ConversionKernel::sse2) ? ConversionKernel::sse2
                                                                                           : ConversionKernel::scalar;
  return best;
}

const char* rawValue(ConversionKernel kernel) {
  switch (kernel) {
    case ConversionKernel::scalar:
      return "scalar";
    case ConversionKernel::sse2:
      return "sse2";
    case ConversionKernel::avx2:
      return "avx2";
  }
  return "scalar";
}

void convertBGRAToNV12(const BgraView& source, const CaptureScaleMap& map, const PixelRect& outputRect,
                       CapturePixelBuffer& out) {
  convertBGRAToNV12(source, map, outputRect, out, bestConversionKernel());
}

void convertBGRAToNV12(const BgraView& source, const CaptureScaleMap& map, const PixelRect& outputRect,
                       CapturePixelBuffer& out, ConversionKernel kernel) {
  const PixelRect rect = outputRect.intersected(PixelRect{0, 0, out.width(), out.height()});
  if (rect.empty()) return;
  // A kernel this CPU cannot run falls back to the scalar one rather than faulting.
  if (!conversionKernelSupported(kernel)) kernel = ConversionKernel::scalar;
  if (map.identity()) {
    convertSameSize(source, rect, out, kernel);
    return;
  }
#if defined(__SSE2__)
  if (kernel != ConversionKernel::scalar && map.columnTaps() <= kMaxSeparableTaps &&
      map.rowTaps() <= kMaxSeparableTaps) {
    convertScaledSeparable(source, map, rect, out);
    return;
  }
#endif
  convertScaledDirect(source, map, rect, out);
}

void convertNV12ToBGRA(const CapturePixelBuffer& picture, std::uint8_t* out, int stride) {
  constexpr int kY = 76309, kRV = 117489, kGU = -13975, kGV = -34925, kBU = 138438;
  for (int y = 0; y < picture.height(); ++y) {
    const std::uint8_t* luma = picture.luma() + static_cast<std::ptrdiff_t>(y) * picture.lumaStride();
    const std::uint8_t* chroma = picture.chroma() + static_cast<std::ptrdiff_t>(y / 2) * picture.chromaStride();
    std::uint8_t* row = out + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < picture.width(); ++x) {
      const int c = kY * (luma[x] - 16) + 32768;
      const int u = chroma[(x & ~1)] - 128;
      const int v = chroma[(x & ~1) + 1] - 128;
      row[x * 4 + 0] = clampByte((c + kBU * u) >> 16);
      row[x * 4 + 1] = clampByte((c + kGU * u + kGV * v) >> 16);
      row[x * 4 + 2] = clampByte((c + kRV * v) >> 16);
      row[x * 4 + 3] = 255;
    }
  }
}

void copyNV12ToI420(const CapturePixelBuffer& picture, std::uint8_t* y, int strideY, std::uint8_t* u, int strideU,
                    std::uint8_t* v, int strideV) {
  for (int row = 0; row < picture.height(); ++row) {
    std::memcpy(y + static_cast<std::ptrdiff_t>(row) * strideY,
                picture.luma() + static_cast<std::ptrdiff_t>(row) * picture.lumaStride(),
                static_cast<std::size_t>(picture.width()));
  }
  for (int row = 0; row < picture.chromaHeight(); ++row) {
    const std::uint8_t* chroma = picture.chroma() + static_cast<std::ptrdiff_t>(row) * picture.chromaStride();
    std::uint8_t* uRow = u + static_cast<std::ptrdiff_t>(row) * strideU;
    std::uint8_t* vRow = v + static_cast<std::ptrdiff_t>(row) * strideV;
    for (int x = 0; x < picture.chromaWidth(); ++x) {
      uRow[x] = chroma[2 * x];
      vRow[x] = chroma[2 * x + 1];
    }
  }
}

YCbCr bt709VideoRange(int red, int green, int blue) {
  YCbCr result;
  result.y = lumaOf(red, green, blue);
  result.cb = clampByte((kCbR * red + kCbG * green + kCbB * blue + (128 << 16) + 32768) >> 16);
  result.cr = clampByte((kCrR * red + kCrG * green + kCrB * blue + (128 << 16) + 32768) >> 16);
  return result;
}

}  // namespace vesk::platform::capture
