#pragma once

#include <cstdint>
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
// kept and centred on even offsets; the bands around the content stay black. Built once per
// configuration so that converting allocates nothing per frame.
class CaptureScaleMap {
 public:
  CaptureScaleMap() = default;
  CaptureScaleMap(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight);

  bool identity() const { return identity_; }
  // Where the picture lies in the output.
  const PixelRect& content() const { return content_; }
  // The source pixel each output column and row of the content shows (indexed by output x, y).
  int sourceX(int outputX) const { return sourceXs_[static_cast<std::size_t>(outputX)]; }
  int sourceY(int outputY) const { return sourceYs_[static_cast<std::size_t>(outputY)]; }
  // The output pixels that show any pixel of `source`, even-aligned and inside the content.
  PixelRect outputRectFor(const PixelRect& source) const;
  // The source pixels that the output pixels of `output` show.
  PixelRect sourceRectFor(const PixelRect& output) const;

 private:
  bool identity_ = true;
  PixelRect content_;
  PixelRect sourceBounds_;
  std::vector<int> sourceXs_;
  std::vector<int> sourceYs_;
};

// Converts the output pixels of `outputRect` (even-aligned, inside the map's content) to NV12 with
// the BT.709 matrix in video range, reading each pixel's source from `source`, which must cover
// `map.sourceRectFor(outputRect)`. Chroma is the mean of each 2 × 2 block.
void convertBGRAToNV12(const BgraView& source, const CaptureScaleMap& map, const PixelRect& outputRect,
                       CapturePixelBuffer& out);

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
