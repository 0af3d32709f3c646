#include "platform/capture/NV12Conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::platform::capture {
namespace {

// BT.709 in video range from full-range RGB, in 16.16 fixed point (219/255 for luma,
// 224/255 for chroma folded into the coefficients).
constexpr int kYR = 11966, kYG = 40254, kYB = 4064;
constexpr int kCbR = -6596, kCbG = -22189, kCbB = 28784;
constexpr int kCrR = 28784, kCrG = -26145, kCrB = -2639;

inline std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline int lumaOf(int r, int g, int b) { return (kYR * r + kYG * g + kYB * b + (16 << 16) + 32768) >> 16; }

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
  sourceXs_.assign(static_cast<std::size_t>(outputWidth) + 1, 0);
  sourceYs_.assign(static_cast<std::size_t>(outputHeight) + 1, 0);
  // Each output pixel shows the source pixel under its centre; pixels outside the content
  // repeat the nearest edge so that even-aligned blocks at the content's edge stay in range.
  for (int ox = 0; ox <= outputWidth; ++ox) {
    const double centre = (ox - offsetX + 0.5) * sourceWidth / contentWidth;
    sourceXs_[static_cast<std::size_t>(ox)] = std::clamp(static_cast<int>(std::floor(centre)), 0, sourceWidth - 1);
  }
  for (int oy = 0; oy <= outputHeight; ++oy) {
    const double centre = (oy - offsetY + 0.5) * sourceHeight / contentHeight;
    sourceYs_[static_cast<std::size_t>(oy)] = std::clamp(static_cast<int>(std::floor(centre)), 0, sourceHeight - 1);
  }
}

PixelRect CaptureScaleMap::outputRectFor(const PixelRect& source) const {
  const PixelRect clipped = source.intersected(sourceBounds_);
  if (clipped.empty()) return PixelRect{};
  if (identity_) return clipped.evenAligned(content_);
  const double sx = static_cast<double>(content_.width) / sourceBounds_.width;
  const double sy = static_cast<double>(content_.height) / sourceBounds_.height;
  const int left = content_.x + static_cast<int>(std::floor(clipped.x * sx)) - 1;
  const int top = content_.y + static_cast<int>(std::floor(clipped.y * sy)) - 1;
  const int r = content_.x + static_cast<int>(std::ceil(clipped.right() * sx)) + 1;
  const int b = content_.y + static_cast<int>(std::ceil(clipped.bottom() * sy)) + 1;
  return PixelRect{left, top, r - left, b - top}.evenAligned(content_);
}

PixelRect CaptureScaleMap::sourceRectFor(const PixelRect& output) const {
  if (output.empty()) return PixelRect{};
  const int left = sourceX(output.x);
  const int top = sourceY(output.y);
  const int r = sourceX(output.right() - 1) + 1;
  const int b = sourceY(output.bottom() - 1) + 1;
  return PixelRect{left, top, r - left, b - top};
}

void convertBGRAToNV12(const BgraView& source, const CaptureScaleMap& map, const PixelRect& outputRect,
                       CapturePixelBuffer& out) {
  const PixelRect rect = outputRect.intersected(PixelRect{0, 0, out.width(), out.height()});
  if (rect.empty()) return;
  const auto pixelAt = [&](int ox, int oy) -> const std::uint8_t* {
    const int sx = map.identity() ? ox : map.sourceX(ox);
    const int sy = map.identity() ? oy : map.sourceY(oy);
    return source.pixels + static_cast<std::ptrdiff_t>(sy - source.originY) * source.stride +
           static_cast<std::ptrdiff_t>(sx - source.originX) * 4;
  };
  std::uint8_t* lumaBase = out.mutableLuma();
  if (map.identity()) {
    // Same size: walk the source rows directly, two rows and two columns at a time.
    const int lastRowIdentity = rect.bottom() - 1;
    for (int oy = rect.y; oy <= lastRowIdentity; oy += 2) {
      const int oy1 = std::min(oy + 1, lastRowIdentity);
      const std::uint8_t* src0 = source.pixels + static_cast<std::ptrdiff_t>(oy - source.originY) * source.stride;
      const std::uint8_t* src1 = source.pixels + static_cast<std::ptrdiff_t>(oy1 - source.originY) * source.stride;
      std::uint8_t* luma0 = lumaBase + static_cast<std::ptrdiff_t>(oy) * out.lumaStride();
      std::uint8_t* luma1 = lumaBase + static_cast<std::ptrdiff_t>(oy1) * out.lumaStride();
      std::uint8_t* chroma = out.mutableChroma() + static_cast<std::ptrdiff_t>(oy / 2) * out.chromaStride();
      const int lastColumnIdentity = rect.right() - 1;
      for (int ox = rect.x; ox <= lastColumnIdentity; ox += 2) {
        const int ox1 = std::min(ox + 1, lastColumnIdentity);
        const std::uint8_t* a = src0 + (ox - source.originX) * 4;
        const std::uint8_t* b = src0 + (ox1 - source.originX) * 4;
        const std::uint8_t* c = src1 + (ox - source.originX) * 4;
        const std::uint8_t* d = src1 + (ox1 - source.originX) * 4;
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
    return;
  }
  std::uint8_t* chromaBase = out.mutableChroma();
  const int lastRow = rect.bottom() - 1;
  const int lastColumn = rect.right() - 1;
  for (int oy = rect.y; oy <= lastRow; oy += 2) {
    const int oy1 = std::min(oy + 1, lastRow);
    std::uint8_t* luma0 = lumaBase + static_cast<std::ptrdiff_t>(oy) * out.lumaStride();
    std::uint8_t* luma1 = lumaBase + static_cast<std::ptrdiff_t>(oy1) * out.lumaStride();
    std::uint8_t* chroma = chromaBase + static_cast<std::ptrdiff_t>(oy / 2) * out.chromaStride();
    for (int ox = rect.x; ox <= lastColumn; ox += 2) {
      const int ox1 = std::min(ox + 1, lastColumn);
      const std::uint8_t* p[4] = {pixelAt(ox, oy), pixelAt(ox1, oy), pixelAt(ox, oy1), pixelAt(ox1, oy1)};
      int sumR = 0, sumG = 0, sumB = 0;
      int lumas[4];
      for (int i = 0; i < 4; ++i) {
        const int b = p[i][0], g = p[i][1], r = p[i][2];
        sumR += r;
        sumG += g;
        sumB += b;
        lumas[i] = lumaOf(r, g, b);
      }
      luma0[ox] = static_cast<std::uint8_t>(lumas[0]);
      luma0[ox1] = static_cast<std::uint8_t>(lumas[1]);
      luma1[ox] = static_cast<std::uint8_t>(lumas[2]);
      luma1[ox1] = static_cast<std::uint8_t>(lumas[3]);
      // Sums of four pixels: two more bits of shift give the mean.
      const int cb = (kCbR * sumR + kCbG * sumG + kCbB * sumB + (128 << 18) + (1 << 17)) >> 18;
      const int cr = (kCrR * sumR + kCrG * sumG + kCrB * sumB + (128 << 18) + (1 << 17)) >> 18;
      chroma[ox & ~1] = clampByte(cb);
      chroma[(ox & ~1) + 1] = clampByte(cr);
    }
  }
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
