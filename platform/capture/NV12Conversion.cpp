/*
 * Converts rectangles of BGRA source pixels to NV12, scaling by area average where the sizes
 * differ, and copies or unpacks finished NV12 pictures. CaptureScaleMap is built first: it places
 * the picture in the output and precomputes, per output column and row, which source pixels are
 * read with what integer weights. convertBGRAToNV12 clips the rectangle, settles on a kernel,
 * splits the rows into bands when workers are given, and convertBand picks the same-size,
 * separable or direct path for each. The paths work on 2 × 2 output blocks, because four luma
 * samples share one Cb/Cr pair. Bands only read the source and the map, and write separate rows of
 * the output.
 */
#include "platform/capture/NV12Conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/capture/CaptureConversionWorkers.h"
#include "platform/capture/NV12ConversionKernels.h"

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

// Fixed point with 16 fraction bits: 16 << 16 is the video-range offset and 32768 rounds to
// nearest, so black gives (1048576 + 32768) >> 16 = 16. Callers narrow the result to a byte
// without clampByte, so the coefficients must keep it within 0 to 255 for byte inputs.
inline int lumaOf(int r, int g, int b) { return (kYR * r + kYG * g + kYB * b + (16 << 16) + 32768) >> 16; }

using kernels::kFilterHalf;
using kernels::kFilterShift;

struct Averaged {
  int r = 0, g = 0, b = 0;
};

// Luma of the four pixels of a 2 × 2 block (or fewer at an odd edge) and the chroma of their mean.
inline void storeBlock(const Averaged (&p)[2][2], std::uint8_t* luma0, std::uint8_t* luma1, int ox, int ox1,
                       std::uint8_t* chroma) {
  // At an odd last column ox1 equals ox, and at an odd last row luma1 equals luma0. The same value
  // is then stored twice, and the chroma sums count that pixel twice, so the divisor stays four.
  luma0[ox] = static_cast<std::uint8_t>(lumaOf(p[0][0].r, p[0][0].g, p[0][0].b));
  luma0[ox1] = static_cast<std::uint8_t>(lumaOf(p[0][1].r, p[0][1].g, p[0][1].b));
  luma1[ox] = static_cast<std::uint8_t>(lumaOf(p[1][0].r, p[1][0].g, p[1][0].b));
  luma1[ox1] = static_cast<std::uint8_t>(lumaOf(p[1][1].r, p[1][1].g, p[1][1].b));
  const int sumR = p[0][0].r + p[0][1].r + p[1][0].r + p[1][1].r;
  const int sumG = p[0][0].g + p[0][1].g + p[1][0].g + p[1][1].g;
  const int sumB = p[0][0].b + p[0][1].b + p[1][0].b + p[1][1].b;
  // Sums of four pixels: two more bits of shift give the mean.
  chroma[ox & ~1] = clampByte((kCbR * sumR + kCbG * sumG + kCbB * sumB + (128 << 18) + (1 << 17)) >> 18);
  // A Cb/Cr pair takes two bytes for two columns, so its byte offset is the even luma column
  // itself: columns 6 and 7 share bytes 6 and 7.
  chroma[(ox & ~1) + 1] = clampByte((kCrR * sumR + kCrG * sumG + kCrB * sumB + (128 << 18) + (1 << 17)) >> 18);
}

// The weighted mean of the row taps × column taps BGRA pixels from `topLeft`, straight from the
// source. Works for spans of any width.
inline Averaged areaAverage(const std::uint8_t* topLeft, std::ptrdiff_t stride, const std::int32_t* columnWeights,
                            int columnTaps, const std::int32_t* rowWeights, int rowTaps) {
  // The sums keep full precision through both passes and are rounded once at the end. Rounding per
  // row would give other bytes than the separable path.
  int r = 0, g = 0, b = 0;
  for (int j = 0; j < rowTaps; ++j) {
    const int rowWeight = rowWeights[j];
    // Zero rows come from spans widened to the common tap count; they add nothing, so their pixels
    // need not be read.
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

// Weighs the source pixels afresh for each output pixel, with no intermediate buffer. That repeats
// work between neighbours but sets no limit on the tap counts, so it also serves the strong
// reductions that runsSeparable turns down.
void convertScaledDirect(const BgraView& source, const CaptureScaleMap& map, const PixelRect& rect,
                         CapturePixelBuffer& out) {
  const int lastRow = rect.bottom() - 1;
  const int lastColumn = rect.right() - 1;
  for (int oy = rect.y; oy <= lastRow; oy += 2) {
    const int oy1 = std::min(oy + 1, lastRow);
    const CaptureScaleMap::Span rows[2] = {map.rowSpan(oy), map.rowSpan(oy1)};
    // source.pixels points at source pixel (originX, originY), not at the display's corner, so the
    // origin is subtracted from the absolute positions the map gives.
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

}  // namespace

// Edges are half-open, so rectangles that merely touch have no common pixel. Every empty result is
// the default rectangle, never one of negative size.
PixelRect PixelRect::intersected(const PixelRect& other) const {
  const int left = std::max(x, other.x);
  const int top = std::max(y, other.y);
  const int r = std::min(right(), other.right());
  const int b = std::min(bottom(), other.bottom());
  if (r <= left || b <= top) return PixelRect{};
  return PixelRect{left, top, r - left, b - top};
}

PixelRect PixelRect::united(const PixelRect& other) const {
  // An empty rectangle is ignored whatever its position, so a box can be grown from a default one
  // without being stretched to the origin.
  if (empty()) return other;
  if (other.empty()) return *this;
  const int left = std::min(x, other.x);
  const int top = std::min(y, other.y);
  return PixelRect{left, top, std::max(right(), other.right()) - left, std::max(bottom(), other.bottom()) - top};
}

// Grows the rectangle outwards to whole 2 × 2 blocks, since one changed pixel alters the chroma
// its block shares. For x = 3 and width 4 the right edge 7 becomes 8 and the left edge 2. Clipping
// to the bounds comes last and may leave an odd right or bottom edge, which the conversion loops
// handle.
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
  // The smaller ratio makes both sides fit. 1920 × 1200 into 1280 × 720 gives min(0.667, 0.6) =
  // 0.6, hence content of 1152 × 720 with 64 columns free on each side.
  const double scale = std::min(static_cast<double>(outputWidth) / sourceWidth,
                                static_cast<double>(outputHeight) / sourceHeight);
  // The clamp keeps one pixel for very flat or narrow sources: 16384 × 1 into 100 × 100 would
  // round to height 0, and Axis::build divides by this length.
  int contentWidth = identity_ ? outputWidth : std::clamp(static_cast<int>(std::lround(sourceWidth * scale)), 1, outputWidth);
  int contentHeight =
      identity_ ? outputHeight : std::clamp(static_cast<int>(std::lround(sourceHeight * scale)), 1, outputHeight);
  // Rounded down to even so that the content starts on a block boundary: 65 free columns on the
  // left become 64. With an odd offset, the first chroma sample would mix border and content.
  const int offsetX = ((outputWidth - contentWidth) / 2) & ~1;
  const int offsetY = ((outputHeight - contentHeight) / 2) & ~1;
  content_ = PixelRect{offsetX, offsetY, contentWidth, contentHeight};
  // Every content pixel then covers exactly 2 × 2 source pixels of equal share, as with 3840 ×
  // 2160 shown at 1920 × 1080, which lets the separable path use its halving kernels.
  halves_ = !identity_ && sourceWidth == 2 * contentWidth && sourceHeight == 2 * contentHeight;
  columns_.build(sourceWidth, offsetX, contentWidth, outputWidth, kColumnWeightBits);
  rows_.build(sourceHeight, offsetY, contentHeight, outputHeight, kRowWeightBits);
}

// Fills the tables for one axis: the widest span sets taps, then each output position gets its
// first source pixel and taps weights, and last the weights are packed in pairs. contentLength
// must be at least 1. Five source pixels onto two outputs give the spans [0, 3) and [2, 5), so
// taps is 3 and the middle pixel is shared.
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
      // The single full weight sits on the tap that hits the edge pixel. With 5 source pixels and
      // 3 taps, positions after the content start at pixel 2 and use slot 2, which is pixel 4, so
      // no read leaves the source.
      w[i < 0 ? 0 : taps - 1] = static_cast<std::int32_t>(kOne);
      continue;
    }
    const auto [begin, end] = spanOf(i);
    // Moves a short span at the far end back so that all taps stay inside the source. Scaling 3
    // pixels to 4 needs 2 taps; the last output covers only pixel 2, so it starts at pixel 1 with
    // weight zero there.
    const int first = std::min(begin, sourceLength - taps);
    firsts[at] = first;
    // Shares rounded from the running total, so that they always sum to exactly kOne (a
    // uniform colour stays exactly that colour) and none is negative.
    std::int64_t covered = 0;
    std::int64_t given = 0;
    for (int p = begin; p < end; ++p) {
      const std::int64_t overlap = std::min<std::int64_t>((p + 1) * c, (i + 1) * s) - std::max<std::int64_t>(p * c, i * s);
      covered += overlap;
      // For 5 pixels onto 2 and kOne = 256, the first output's overlaps 2, 2 and 1 give running
      // totals of 102, 205 and 256, so the weights are 102, 103 and 51. Rounding each share alone
      // could miss 256.
      const std::int64_t upTo = (covered * kOne + s / 2) / s;
      w[p - first] = static_cast<std::int32_t>(upTo - given);
      given = upTo;
    }
  }
  // Two neighbouring weights share one 32-bit value, the even tap in the low half and the odd one
  // in the high half, the layout filterColumns takes. Three taps make two pairs, the second filled
  // up with zero. A weight must fit 16 bits, or it would spill into its neighbour.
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
  // Both searches rely on firsts never decreasing. With firsts 0 and 2 and 3 taps, source pixel 2
  // yields outputs [0, 2) and pixel 0 yields [0, 1). Taps of zero weight count as reads, so the
  // range may be too wide but never too narrow. Positions are absolute output ones, borders
  // excluded.
  const auto from = std::partition_point(contentBegin, contentEnd, [&](int first) { return first + taps <= begin; });
  const auto to = std::partition_point(from, contentEnd, [&](int first) { return first < end; });
  return {static_cast<int>(from - firsts.begin()), static_cast<int>(to - firsts.begin())};
}

PixelRect CaptureScaleMap::outputRectFor(const PixelRect& source) const {
  const PixelRect clipped = source.intersected(sourceBounds_);
  if (clipped.empty()) return PixelRect{};
  // At equal size the content offset is 0 and source and output coordinates coincide, so no search
  // is needed.
  if (identity_) return clipped.evenAligned(content_);
  const auto [left, right] = columns_.outputsReading(clipped.x, clipped.right());
  const auto [top, bottom] = rows_.outputsReading(clipped.y, clipped.bottom());
  return PixelRect{left, top, right - left, bottom - top}.evenAligned(content_);
}

// Bounds every pixel the conversion may touch for this output, zero-weight taps included, so a
// grab of this area is enough for all paths. The first and last column and row decide, because
// spans only move forwards. With 5 pixels onto 2, output column 1 needs source columns 2 to 4.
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

namespace kernels {

// Finishes whatever columns the vector forms left, or the whole row without them. Source pointers
// are relative to originX, while luma and chroma are indexed by absolute output column. The
// arithmetic is that of storeBlock and must stay so, or same-size and scaled pictures would differ
// in colour.
void convertRowPairScalar(const std::uint8_t* src0, const std::uint8_t* src1, int originX, std::uint8_t* luma0,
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

}  // namespace kernels

namespace {

// Two BGRA rows to NV12 in the widest form `kernel` allows, narrower forms taking the rest.
void convertRowPair(const std::uint8_t* src0, const std::uint8_t* src1, int originX, std::uint8_t* luma0,
                    std::uint8_t* luma1, std::uint8_t* chroma, int ox, int lastColumn, ConversionKernel kernel) {
#if defined(__x86_64__) || defined(__i386__)
  // Each form returns the first column it has not converted, and the next narrower one goes on
  // from there. The order matters: the scalar form accepts any remainder and ends the row.
  if (kernel == ConversionKernel::avx2) {
    ox = kernels::convertRowPairAVX2(src0, src1, originX, luma0, luma1, chroma, ox, lastColumn);
  }
#endif
#if defined(__SSE2__)
  if (kernel != ConversionKernel::scalar) {
    ox = kernels::convertRowPairSSE2(src0, src1, originX, luma0, luma1, chroma, ox, lastColumn);
  }
#endif
  kernels::convertRowPairScalar(src0, src1, originX, luma0, luma1, chroma, ox, lastColumn);
}

// Same size: walk the source rows directly, two rows at a time.
void convertSameSize(const BgraView& source, const PixelRect& rect, CapturePixelBuffer& out, ConversionKernel kernel) {
  // Source and output coordinates are the same here, so only the view's origin is subtracted. For
  // an odd last row both pointers name that row.
  const int lastRow = rect.bottom() - 1;
  for (int oy = rect.y; oy <= lastRow; oy += 2) {
    const int oy1 = std::min(oy + 1, lastRow);
    const std::uint8_t* src0 = source.pixels + static_cast<std::ptrdiff_t>(oy - source.originY) * source.stride;
    const std::uint8_t* src1 = source.pixels + static_cast<std::ptrdiff_t>(oy1 - source.originY) * source.stride;
    std::uint8_t* luma0 = out.mutableLuma() + static_cast<std::ptrdiff_t>(oy) * out.lumaStride();
    std::uint8_t* luma1 = out.mutableLuma() + static_cast<std::ptrdiff_t>(oy1) * out.lumaStride();
    std::uint8_t* chroma = out.mutableChroma() + static_cast<std::ptrdiff_t>(oy / 2) * out.chromaStride();
    convertRowPair(src0, src1, source.originX, luma0, luma1, chroma, rect.x, rect.right() - 1, kernel);
  }
}

#if defined(__SSE2__)
// The separable path sums into buffers of fixed size, so spans above kMaxSeparableTaps go to the
// direct form.
bool runsSeparable(const CaptureScaleMap& map, ConversionKernel kernel) {
  return kernel != ConversionKernel::scalar && map.columnTaps() <= kernels::kMaxSeparableTaps &&
         map.rowTaps() <= kernels::kMaxSeparableTaps;
}

// Separable form of the area average: for each output row of a pair and each chunk of output
// columns, the source rows are summed per source byte (vertical pass), those sums are weighed per
// output pixel into BGRA bytes (horizontal pass), and the two rows of bytes are converted as a
// same-size picture. The integer sums are those of the direct form, so the bytes are too. Exact
// halving (a 4K display streamed at 1080p) takes both passes at once.
void convertScaledSeparable(const BgraView& source, const CaptureScaleMap& map, const PixelRect& rect,
                            CapturePixelBuffer& out, ConversionKernel kernel) {
  // Room for one chunk only: a chunk's vertical sums are used up before the next overwrites them.
  // The buffers are on the stack, so bands on several threads do not share them.
  alignas(32) std::int16_t sums[kernels::kChunkSumLanes];
  alignas(32) std::uint8_t filtered[2][kernels::kChunkColumns * 4];
  const auto sumRows = kernel == ConversionKernel::avx2 ? kernels::sumRowsAVX2 : kernels::sumRowsSSE2;
  const auto filterColumns = kernel == ConversionKernel::avx2 ? kernels::filterColumnsAVX2 : kernels::filterColumnsSSE2;
  const auto halveRows = kernel == ConversionKernel::avx2 ? kernels::halveRowsAVX2 : kernels::halveRowsSSE2;
  const int columnTaps = map.columnTaps();
  const int rowTaps = map.rowTaps();
  const int pairCount = (columnTaps + 1) / 2;
  const int lastRow = rect.bottom() - 1;
  const int lastColumn = rect.right() - 1;
  for (int oy = rect.y; oy <= lastRow; oy += 2) {
    const int oy1 = std::min(oy + 1, lastRow);
    const CaptureScaleMap::Span rows[2] = {map.rowSpan(oy), map.rowSpan(oy1)};
    // An odd last row is filtered once; filtered[rowCount - 1] then serves as both rows of the
    // pair.
    const int rowCount = oy1 == oy ? 1 : 2;
    std::uint8_t* luma0 = out.mutableLuma() + static_cast<std::ptrdiff_t>(oy) * out.lumaStride();
    std::uint8_t* luma1 = out.mutableLuma() + static_cast<std::ptrdiff_t>(oy1) * out.lumaStride();
    std::uint8_t* chroma = out.mutableChroma() + static_cast<std::ptrdiff_t>(oy / 2) * out.chromaStride();
    // Chunks advance by kChunkColumns from rect.x, so that constant must be even, or a 2 × 2 block
    // would be split between two chunks.
    for (int chunk = rect.x; chunk <= lastColumn; chunk += kernels::kChunkColumns) {
      const int chunkLast = std::min(chunk + kernels::kChunkColumns - 1, lastColumn);
      const int count = chunkLast - chunk + 1;
      const int sourceFirst = map.columnSpan(chunk).first;
      // From the first tap of the chunk's first column to the last tap of its last column, four
      // bytes per pixel. The sums start at sourceFirst, which is why the column filter is given it
      // along with the absolute firsts.
      const int sourceBytes = (map.columnSpan(chunkLast).first + columnTaps - sourceFirst) * 4;
      const int* firsts = map.columnFirsts(chunk);
      const std::int32_t* pairs = map.columnSpan(chunk).pairs;
      for (int j = 0; j < rowCount; ++j) {
        const std::uint8_t* topLeft = source.pixels +
                                      static_cast<std::ptrdiff_t>(rows[j].first - source.originY) * source.stride +
                                      static_cast<std::ptrdiff_t>(sourceFirst - source.originX) * 4;
        if (map.halves()) {
          // Shares of 1/2 × 1/2: the sum of four pixels, two bits of shift, the same integers.
          const std::uint8_t* bottom = topLeft + source.stride;
          // The vector kernel returns how many columns it finished, and the scalar one completes
          // the chunk from there; the general filter below works the same way.
          const int done = halveRows(topLeft, bottom, count, filtered[j]);
          kernels::halveRowsScalar(topLeft, bottom, done, count, filtered[j]);
          continue;
        }
        sumRows(topLeft, source.stride, rows[j].weights, rowTaps, sourceBytes, sums);
        const int done = filterColumns(sums, sourceFirst, firsts, pairs, pairCount, count, filtered[j]);
        kernels::filterColumnsScalar(sums, sourceFirst, firsts, pairs, pairCount, done, count, filtered[j]);
      }
      // The filtered bytes act as a same-size picture whose origin is the chunk's first column, so
      // the output column indexes need no change.
      convertRowPair(filtered[0], filtered[rowCount - 1], chunk, luma0, luma1, chroma, chunk, chunkLast, kernel);
    }
  }
}
#endif

// Chooses the path for one band: rows as they are at equal size, else the separable form where the
// build, kernel and tap counts allow it, else the direct form. It may run on several threads at
// once, with bands that share no output rows.
void convertBand(const BgraView& source, const CaptureScaleMap& map, const PixelRect& rect, CapturePixelBuffer& out,
                 ConversionKernel kernel) {
  if (map.identity()) {
    convertSameSize(source, rect, out, kernel);
    return;
  }
#if defined(__SSE2__)
  if (runsSeparable(map, kernel)) {
    convertScaledSeparable(source, map, rect, out, kernel);
    return;
  }
#endif
  convertScaledDirect(source, map, rect, out);
}

}  // namespace

// SSE2 is settled when the code is built, AVX2 by asking the CPU at run time, since a build for
// plain SSE2 can meet either kind of machine.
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
  // Tried from widest to narrowest, once per process; initialisation of a function-local static is
  // thread-safe, so any thread may be the first to ask.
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
  convertBGRAToNV12(source, map, outputRect, out, bestConversionKernel(), nullptr);
}

// outputRect should start at an even column and row, as outputRectFor returns it: the loops pair
// pixels from its corner, while chroma positions count from the picture's. source must cover what
// sourceRectFor gives for the rectangle, because the paths do not check their reads against the
// view.
void convertBGRAToNV12(const BgraView& source, const CaptureScaleMap& map, const PixelRect& outputRect,
                       CapturePixelBuffer& out, ConversionKernel kernel, CaptureConversionWorkers* workers) {
  const PixelRect rect = outputRect.intersected(PixelRect{0, 0, out.width(), out.height()});
  if (rect.empty()) return;
  // A kernel this CPU cannot run falls back to the scalar one rather than faulting.
  if (!conversionKernelSupported(kernel)) kernel = ConversionKernel::scalar;
  const int parts = workers == nullptr ? 1 : workers->partsFor(map.sourceRectFor(rect), rect.height);
  if (parts <= 1) {
    convertBand(source, map, rect, out, kernel);
    return;
  }
  // Bands of whole 2 × 2 blocks: they write disjoint luma and chroma rows, and each reads only
  // the source its own rows need.
  const int pairs = (rect.height + 1) / 2;
  workers->run(parts, [&](int part) {
    // Counted in block rows and then doubled, so that no block is split. Height 5 has 3 block
    // rows; two parts take rows [0, 2) and [2, 5), the last one cut back from 6. With more parts
    // than block rows, some bands are empty and skipped. The lambda refers to locals of this call,
    // so it must not outlive it.
    const int top = rect.y + 2 * (pairs * part / parts);
    const int bottom = std::min(rect.y + 2 * (pairs * (part + 1) / parts), rect.bottom());
    if (bottom > top) convertBand(source, map, PixelRect{rect.x, top, rect.width, bottom - top}, out, kernel);
  });
}

// Copies output pixels that another buffer already holds up to date, which spares grabbing and
// converting them. from and to must be different buffers, because memcpy does not allow overlap.
void copyNV12Rect(const CapturePixelBuffer& from, const PixelRect& rect, CapturePixelBuffer& to) {
  const PixelRect area = rect.intersected(PixelRect{0, 0, std::min(from.width(), to.width()),
                                                    std::min(from.height(), to.height())});
  if (area.empty()) return;
  const auto width = static_cast<std::size_t>(area.width);
  for (int y = area.y; y < area.bottom(); ++y) {
    std::memcpy(to.mutableLuma() + y * to.lumaStride() + area.x, from.luma() + y * from.lumaStride() + area.x, width);
  }
  // Chroma pairs of the blocks the rectangle touches (one more for an odd last column or row).
  const int chromaX = area.x / 2;
  // Whole pairs only: columns 2 to 6 touch blocks 1 to 3, so three pairs or 6 bytes are copied. A
  // block cut by the rectangle's edge gets its full chroma but only part of its luma.
  const auto chromaBytes = static_cast<std::size_t>(2 * ((area.right() + 1) / 2 - chromaX));
  for (int cy = area.y / 2; cy < (area.bottom() + 1) / 2; ++cy) {
    std::memcpy(to.mutableChroma() + cy * to.chromaStride() + 2 * chromaX,
                from.chroma() + cy * from.chromaStride() + 2 * chromaX, chromaBytes);
  }
}

// Coefficients carry 16 fraction bits. kY stretches video-range luma to full range: 16 gives 0,
// and 235 gives (219 · 76309 + 32768) >> 16 = 255. The four pixels of a block take the same Cb/Cr
// without interpolation, and clampByte catches combinations outside RGB. out needs stride bytes
// for each row, stride being at least four times the width.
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

// Luma goes row by row because the two strides may differ; chroma is split from interleaved pairs
// into two planes. Odd sizes round up, so a picture 1919 wide needs 960 bytes per u and v row.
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
  // One colour instead of a sum of four, hence a shift of 16 rather than 18. Scaling all terms by
  // four changes nothing, so this equals exactly what a uniform block of that colour converts to.
  result.cb = clampByte((kCbR * red + kCbG * green + kCbB * blue + (128 << 16) + 32768) >> 16);
  result.cr = clampByte((kCrR * red + kCrG * green + kCrB * blue + (128 << 16) + 32768) >> 16);
  return result;
}

}  // namespace vesk::platform::capture
