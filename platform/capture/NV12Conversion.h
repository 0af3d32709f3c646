#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/capture/CapturePixelBuffer.h"

namespace vesk::platform::capture {

// An integer rectangle in pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool empty() const { return width <= 0 || height <= 0; }
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  PixelRect intersected(const PixelRect& other) const;
  PixelRect united(const PixelRect& other) const;
  // Grown outwards to even edges (for 4:2:0 chroma), then clipped to `bounds`.
  PixelRect evenAligned(const PixelRect& bounds) const;

  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// BGRA pixels (blue first in memory, alpha ignored) of a source region whose top-left pixel is
// source pixel (`originX`, `originY`). Borrowed for the call.
struct BgraView {
  const std::uint8_t* pixels = nullptr;
  int stride = 0;
  int originX = 0;
  int originY = 0;
};

// How a source of one size lands in an output of another: scaled to fit with the aspect ratio
// kept and centred on even offsets; the bands around the content stay black. A scaled output
// pixel is the area average of the source it covers, so that thin lines and text strokes stay
// visible at any scale. Built once per configuration so that converting allocates nothing per frame.
class CaptureScaleMap {
 public:
  // Fixed-point shares of an output pixel's area: those of a row sum to 1 << kRowWeightBits,
  // those of a column to 1 << kColumnWeightBits (so that filtered sums fit 16-bit lanes).
  static constexpr int kRowWeightBits = 7;
  static constexpr int kColumnWeightBits = 8;

  // The source pixels one output column (or row) reads: `taps` pixels from `first`, each with
  // its share of the output pixel's area in `weights` (some shares may be 0). `pairs` holds the
  // same shares two by two as 16-bit halves (low: even tap), the last one padded with 0.
  struct Span {
    int first = 0;
    const std::int32_t* weights = nullptr;
    const std::int32_t* pairs = nullptr;
  };

  CaptureScaleMap() = default;
  CaptureScaleMap(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight);

  bool identity() const { return identity_; }
  // Whether the content is exactly half the source on both axes (a 2 × 2 box per output pixel).
  bool halves() const { return halves_; }
  // Where the picture lies in the output.
  const PixelRect& content() const { return content_; }
  // What each output column and row of the content reads (indexed by output x, y). Columns and
  // rows outside the content repeat the nearest edge of the source.
  Span columnSpan(int outputX) const { return columns_.span(outputX); }
  Span rowSpan(int outputY) const { return rows_.span(outputY); }
  // The `first` of output columns `outputX`, `outputX` + 1, … in a row (as their `pairs` are).
  const int* columnFirsts(int outputX) const { return columns_.firsts.data() + outputX; }
  int columnTaps() const { return columns_.taps; }
  int rowTaps() const { return rows_.taps; }
  // The output pixels whose value depends on any pixel of `source`, even-aligned and inside the
  // content.
  PixelRect outputRectFor(const PixelRect& source) const;
  // The source pixels that the output pixels of `output` read.
  PixelRect sourceRectFor(const PixelRect& output) const;

 private:
  struct Axis {
    int taps = 1;
    int offset = 0;
    int length = 0;
    std::vector<int> firsts;
    std::vector<std::int32_t> weights;
    std::vector<std::int32_t> pairs;

    void build(int sourceLength, int contentOffset, int contentLength, int outputLength, int weightBits);
    Span span(int output) const {
      const auto i = static_cast<std::size_t>(output);
      const auto t = static_cast<std::size_t>(taps);
      return Span{firsts[i], weights.data() + i * t, pairs.data() + i * ((t + 1) / 2)};
    }
    // The content's outputs that read any of the source pixels [begin, end), as [first, last).
    std::pair<int, int> outputsReading(int begin, int end) const;
  };

  bool identity_ = true;
  bool halves_ = false;
  PixelRect content_;
  PixelRect sourceBounds_;
  Axis columns_;
  Axis rows_;
};

class CaptureConversionWorkers;

// The forms of the conversion; all give the same bytes. Scaling by less than an eighth on an
// axis runs the scalar form whatever the kernel.
enum class ConversionKernel { scalar, sse2, avx2 };

// Whether this build and CPU run `kernel`.
bool conversionKernelSupported(ConversionKernel kernel);
// The fastest kernel this CPU runs, chosen once.
ConversionKernel bestConversionKernel();
const char* rawValue(ConversionKernel kernel);

// Converts the output pixels of `outputRect` (even-aligned, inside the map's content) to NV12 with
// the BT.709 matrix in video range, reading each pixel's source from `source`, which must cover
// `map.sourceRectFor(outputRect)`. Chroma is the mean of each 2 × 2 block. Runs the best kernel.
void convertBGRAToNV12(const BgraView& source, const CaptureScaleMap& map, const PixelRect& outputRect,
                       CapturePixelBuffer& out);
// The same with the given kernel (the scalar one when this CPU cannot run it), split into bands of
// rows that `workers` convert beside the calling thread when the area is large enough for that to
// pay (`workers` borrowed for the call; none: all on the calling thread).
void convertBGRAToNV12(const BgraView& source, const CaptureScaleMap& map, const PixelRect& outputRect,
                       CapturePixelBuffer& out, ConversionKernel kernel, CaptureConversionWorkers* workers = nullptr);

// Copies the pixels of `rect` (even-aligned, inside both pictures, which have the same size) from
// `from` into `to`, luma and the chroma of its 2 × 2 blocks.
void copyNV12Rect(const CapturePixelBuffer& from, const PixelRect& rect, CapturePixelBuffer& to);

// The whole picture as BGRA with opaque alpha (premultiplied trivially), rows of `stride` bytes.
void convertNV12ToBGRA(const CapturePixelBuffer& picture, std::uint8_t* out, int stride);

// Copies the picture into three I420 planes of the picture's size.
void copyNV12ToI420(const CapturePixelBuffer& picture, std::uint8_t* y, int strideY, std::uint8_t* u, int strideU,
                    std::uint8_t* v, int strideV);

// BT.709 video-range values of one opaque sRGB pixel, for tests and checks.
struct YCbCr {
  int y = 0;
  int cb = 0;
  int cr = 0;
};
YCbCr bt709VideoRange(int red, int green, int blue);

}  // namespace vesk::platform::capture
