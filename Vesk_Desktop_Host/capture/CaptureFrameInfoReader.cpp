/*
 * Reads the status and the dirty rectangles from a sample's frame information, whose entries are
 * variants that may hold another type than the one wanted. A missing or wrongly typed entry gives
 * no value, while one bad rectangle in a list gives the sentinel, so callers can tell an absent
 * report from an unusable one. Doubles are range-checked before they are cast, because an
 * out-of-range cast to an integer is undefined behaviour.
 */
#include "Vesk_Desktop_Host/capture/CaptureFrameInfoReader.h"

#include <cmath>
#include <variant>

namespace vesk::host::CaptureFrameInfoReader {
namespace {

// True when `v` is a whole number that a signed 64-bit integer holds.
bool fitsInt64(double v) { return std::isfinite(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0; }

}  // namespace

std::optional<std::int64_t> frameStatus(const platform::capture::CaptureSample& sample) {
  if (!sample.frameInfo) return std::nullopt;
  const auto& status = sample.frameInfo->status;
  if (const auto* integer = std::get_if<std::int64_t>(&status)) return *integer;
  if (const auto* number = std::get_if<double>(&status)) {
    if (!fitsInt64(*number)) return std::nullopt;
    return static_cast<std::int64_t>(*number);
  }
  return std::nullopt;
}

std::optional<std::vector<media::RetinaFlowPixelRect>> dirtyRects(const platform::capture::CaptureSample& sample) {
  if (!sample.frameInfo) return std::nullopt;
  const auto* rects = std::get_if<std::vector<platform::capture::CaptureRect>>(&sample.frameInfo->dirtyRects);
  if (rects == nullptr) return std::nullopt;
  std::vector<media::RetinaFlowPixelRect> result;
  result.reserve(rects->size());
  const std::vector<media::RetinaFlowPixelRect> sentinel{kInvalidDirtyRectSentinel};
  for (const auto& rect : *rects) {
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) ||
        !std::isfinite(rect.height)) {
      return sentinel;
    }
    // Standardised: a negative width or height extends the other way.
    const double minX = rect.width < 0 ? rect.x + rect.width : rect.x;
    const double minY = rect.height < 0 ? rect.y + rect.height : rect.y;
    const double width = std::fabs(rect.width);
    const double height = std::fabs(rect.height);
    // Tested before snapping, which would otherwise turn a zero width at x 10.2 into the pixel
    // from 10 to 11.
    if (!(width > 0) || !(height > 0)) return sentinel;
    const double x0 = std::floor(minX);
    const double y0 = std::floor(minY);
    // The far edge is rounded, not the width: x 10.6 with width 1.8 ends at 12.4 and covers 10 to
    // 13, three pixels, where rounding the width alone gives two.
    const double x1 = std::ceil(minX + width);
    const double y1 = std::ceil(minY + height);
    // At very large coordinates a small width is lost when added to a double, so the two edges can
    // coincide.
    if (!fitsInt64(x0) || !fitsInt64(y0) || !fitsInt64(x1) || !fitsInt64(y1) || x0 >= x1 || y0 >= y1) {
      return sentinel;
    }
    const auto ix0 = static_cast<std::int64_t>(x0);
    const auto iy0 = static_cast<std::int64_t>(y0);
    const auto ix1 = static_cast<std::int64_t>(x1);
    const auto iy1 = static_cast<std::int64_t>(y1);
    // The difference of two values of opposite sign may not fit.
    if ((ix0 < 0 && ix1 > INT64_MAX + ix0) || (iy0 < 0 && iy1 > INT64_MAX + iy0)) return sentinel;
    result.push_back(media::RetinaFlowPixelRect{ix0, iy0, ix1 - ix0, iy1 - iy0});
  }
  return result;
}

}  // namespace vesk::host::CaptureFrameInfoReader
