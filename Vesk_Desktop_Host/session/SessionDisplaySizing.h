#pragma once

#include <cstdint>
#include <optional>

#include "core/input/desktop/DisplaySizingStatus.h"
#include "core/runtime/Task.h"

namespace vesk::host {

// The outcome of fitting or restoring the shared display's mode.
using DisplaySizingStatus = input::DisplaySizingStatus;

// The display-sizing session as the session uses it: fit the shared display to the tablet, give
// a leased mode back, and read the display's mode to see whether it changed. Each call reaches
// the display server, which may be slow to answer, so each is a task: the main thread goes on
// meanwhile, and the answer comes back to the task's executor. Started on the main thread;
// never throws.
class SessionDisplaySizing {
 public:
  virtual ~SessionDisplaySizing() = default;

  // One video-profile request: with `enabled` off this gives back any earlier fit. The viewport
  // is in points.
  virtual runtime::Task<DisplaySizingStatus> apply(std::uint32_t display, bool enabled, std::int64_t viewportWidth,
                                                   std::int64_t viewportHeight, bool preferAspect) = 0;
  virtual runtime::Task<DisplaySizingStatus> restore() = 0;
  // The identifier of the display's current mode; none when the display has no mode.
  virtual runtime::Task<std::optional<std::uint32_t>> currentModeID(std::uint32_t display) = 0;
};

}  // namespace vesk::host
