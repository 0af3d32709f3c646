#pragma once

#include <optional>

#include "platform/cursor/CursorImage.h"

namespace vesk::platform::cursor {

// The cursors a stand-in guess can choose from when the display names no current cursor.
enum class StandardCursor { arrow, iBeam, pointingHand };

// A point in global display coordinates (origin top-left).
struct PointerLocation {
  double x = 0;
  double y = 0;
  friend bool operator==(const PointerLocation&, const PointerLocation&) = default;
};

// Where the cursor's shape and the pointer's place come from. Thread: the caller's (the main
// thread in the host); calls are short round trips to the display.
class CursorSource {
 public:
  virtual ~CursorSource() = default;
  // The cursor the display shows now; none when it reports no current cursor.
  virtual std::optional<CursorImage> currentCursor() = 0;
  // The image of a standard cursor; none when this source has no such image.
  virtual std::optional<CursorImage> standardCursor(StandardCursor kind) = 0;
  // The pointer's place; none when it cannot be read.
  virtual std::optional<PointerLocation> pointerLocation() = 0;
};

}  // namespace vesk::platform::cursor
