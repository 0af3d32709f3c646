#pragma once

#include <optional>
#include <vector>

#include "core/input/desktop/DesktopDisplayMode.h"

namespace vesk::input {

// The display facility that display sizing drives; the platform implements it. Called from one
// thread at a time; every call is synchronous and may wait for the display server, so the host
// calls it off the main thread.
class DesktopDisplayDriver {
 public:
  virtual ~DesktopDisplayDriver() = default;

  // The display's current mode; none when the display is offline or has no mode.
  virtual std::optional<DesktopDisplayMode> currentMode(DisplayID display) = 0;
  // Every mode the display offers, in the system's order (may be empty).
  virtual std::vector<DesktopDisplayMode> modes(DisplayID display) = 0;
  // True when the display now uses mode `modeID`.
  virtual bool setMode(DisplayID display, std::uint32_t modeID) = 0;
};

}  // namespace vesk::input
