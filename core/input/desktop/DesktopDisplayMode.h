#pragma once

#include <cstdint>

namespace vesk::input {

// Identifies a display to the display driver.
using DisplayID = std::uint32_t;

// One mode a display offers. `refreshRate` is 0 when the display reports none.
struct DesktopDisplayMode {
  std::uint32_t id = 0;
  std::int64_t width = 0;   // points
  std::int64_t height = 0;  // points
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  double refreshRate = 0;  // hertz
  bool usable = false;

  // At least two pixels per point in both directions. Compared in floating point so that no
  // value a driver reports can overflow.
  bool isHiDPI() const {
    return static_cast<double>(pixelWidth) >= 2.0 * static_cast<double>(width) &&
           static_cast<double>(pixelHeight) >= 2.0 * static_cast<double>(height);
  }

  friend bool operator==(const DesktopDisplayMode&, const DesktopDisplayMode&) = default;
};

// The tablet's viewport in points. Supported when both sides lie in 320...4096.
struct DisplaySizingViewport {
  std::int64_t width = 0;
  std::int64_t height = 0;

  bool isSupported() const { return width >= 320 && width <= 4096 && height >= 320 && height <= 4096; }

  friend bool operator==(const DisplaySizingViewport&, const DisplaySizingViewport&) = default;
};

}  // namespace vesk::input
