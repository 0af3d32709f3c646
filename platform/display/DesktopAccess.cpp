/*
 * Decides whether a captured image shows anything by averaging it down to a grid of cells and
 * stopping at the first one bright enough. The callback overload does the work and asks for one
 * band of rows per row of cells; the span overload checks its buffer once, then serves those bands
 * as views into it. A band is finished with before the next is requested, so a reader may reuse
 * one buffer.
 */
#include "platform/display/DesktopAccess.h"

#include <algorithm>
#include <array>

namespace vesk::platform::display {

bool isNonBlankCapture(int width, int height, bool hasAlpha,
                       const std::function<CaptureRows(int first, int end)>& readRows) {
  constexpr int kSide = 32;
  if (width <= 0 || height <= 0) return false;
  // Each cell is the average of the source pixels that fall into it, premultiplied as a bitmap
  // context would hold it; a cell covers at least one pixel even when the image is smaller.
  for (int cellY = 0; cellY < kSide; ++cellY) {
    // At height 1080 the first bands are rows 0 to 32 and 33 to 66. At height 10 the first four
    // bands all read row 0, because `y1` is kept at least one past `y0`.
    const int y0 = cellY * height / kSide;
    const int y1 = std::min(height, std::max(y0 + 1, (cellY + 1) * height / kSide));
    const CaptureRows rows = readRows(y0, y1);
    // The last row of a band needs only its pixels, not the padding up to the stride.
    if (rows.stride < static_cast<std::size_t>(width) * 4 ||
        rows.pixels.size() < rows.stride * static_cast<std::size_t>(y1 - y0 - 1) + static_cast<std::size_t>(width) * 4) {
      continue;
    }
    for (int cellX = 0; cellX < kSide; ++cellX) {
      const int x0 = cellX * width / kSide;
      const int x1 = std::min(width, std::max(x0 + 1, (cellX + 1) * width / kSide));
      std::array<std::uint64_t, 4> sum{};
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = rows.pixels.data() + rows.stride * static_cast<std::size_t>(y - y0);
        for (int x = x0; x < x1; ++x) {
          const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
          const std::uint32_t alpha = hasAlpha ? p[3] : 255;
          // Straight colour in, premultiplied colour summed.
          sum[0] += p[0] * alpha / 255;
          sum[1] += p[1] * alpha / 255;
          sum[2] += p[2] * alpha / 255;
          sum[3] += alpha;
        }
      }
      const std::uint64_t count = static_cast<std::uint64_t>(y1 - y0) * static_cast<std::uint64_t>(x1 - x0);
      const std::uint64_t alpha = sum[3] / count;
      // The division truncates, so an average of 4.9 becomes 4 and still counts as blank.
      const std::uint64_t brightest = std::max({sum[0], sum[1], sum[2]}) / count;
      if (alpha > 0 && brightest > 4) return true;
    }
  }
  return false;
}

bool isNonBlankCapture(std::span<const std::uint8_t> pixels, int width, int height, std::size_t stride,
                       bool hasAlpha) {
  if (width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width) * 4) return false;
  if (pixels.size() < stride * static_cast<std::size_t>(height - 1) + static_cast<std::size_t>(width) * 4) return false;
  return isNonBlankCapture(width, height, hasAlpha, [&](int first, int) {
    return CaptureRows{pixels.subspan(stride * static_cast<std::size_t>(first)), stride};
  });
}

}  // namespace vesk::platform::display
