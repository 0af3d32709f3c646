#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace vesk::platform::display {

// What one look at the desktop found: whether the display server answered, how many displays
// are active, whether a test capture showed a picture and whether a test input event was taken.
struct DesktopAccess {
  bool displayReachable = false;
  int activeDisplayCount = 0;
  bool captureNonBlank = false;
  bool inputPostingVerified = false;

  friend bool operator==(const DesktopAccess&, const DesktopAccess&) = default;
};

// Looks at the desktop with real operations: connects, counts the active displays, captures the
// screen once and posts one input event that leaves the pointer where it is. Never fails: what
// cannot be done reads as false or 0. Blocking (a round trip to the display server and one
// capture); call it off the main thread.
class DesktopAccessProbe {
 public:
  virtual ~DesktopAccessProbe() = default;
  virtual DesktopAccess probe() = 0;
};

// The non-blank test of a test capture: the image (4-byte pixels B, G, R, X or A in memory,
// `stride` bytes a row) is scaled into 32 x 32 by averaging each cell, and it shows a picture
// when any cell is visible and has a colour component above 4. `hasAlpha` false treats every
// pixel as opaque (X11 root images carry no alpha). An empty image is blank.
bool isNonBlankCapture(std::span<const std::uint8_t> pixels, int width, int height, std::size_t stride,
                       bool hasAlpha);

// Rows [first, end) of an image as `readRows` gives them: `pixels` starts at row `first`;
// nothing (empty) when they could not be read.
struct CaptureRows {
  std::span<const std::uint8_t> pixels;
  std::size_t stride = 0;
};
// The same test on an image of `width` x `height` read one row of cells at a time, top first,
// and only until a cell shows a picture: a desktop with anything near its top is read only that
// far. Rows that cannot be read (or too few bytes) count as blank.
bool isNonBlankCapture(int width, int height, bool hasAlpha,
                       const std::function<CaptureRows(int first, int end)>& readRows);

}  // namespace vesk::platform::display
