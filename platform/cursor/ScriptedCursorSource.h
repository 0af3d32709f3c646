#pragma once

#include <map>

#include "platform/cursor/CursorSource.h"

namespace vesk::platform::cursor {

// The cursor source's stand-in: the test sets the current cursor (or none), the standard cursors
// and the pointer's place, and reads how often the current cursor was asked for.
class ScriptedCursorSource final : public CursorSource {
 public:
  std::optional<CursorImage> currentCursor() override {
    ++currentCalls;
    return current;
  }
  std::optional<CursorImage> standardCursor(StandardCursor kind) override {
    const auto found = standard.find(kind);
    if (found == standard.end()) return std::nullopt;
    return found->second;
  }
  std::optional<PointerLocation> pointerLocation() override { return pointer; }

  std::optional<CursorImage> current;
  std::map<StandardCursor, CursorImage> standard;
  std::optional<PointerLocation> pointer = PointerLocation{};
  int currentCalls = 0;
};

}  // namespace vesk::platform::cursor
