#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/runtime/PropertyValue.h"

namespace vesk::platform::spaces {

enum class SpacesError {
  noDisplay,  // the X display cannot be opened
};

const char* spacesErrorName(SpacesError error);

// The window manager's desktops, presented the way the Spaces parser reads a window server's
// managed display Spaces: an array of monitor dictionaries, each with its "Display Identifier",
// its "Current Space" and its "Spaces" (dictionaries with "ManagedSpaceID" and "type").
//
// Thread-safe: every call may come from any thread.
class DesktopSpaces {
 public:
  virtual ~DesktopSpaces() = default;

  // The monitors and their Spaces as they are now; none when the window manager publishes no
  // desktops (or the display is gone).
  virtual std::optional<runtime::PropertyValue::Array> copyManagedDisplaySpaces() = 0;

  // The identifier of the Space that is active now; 0 when it cannot be read.
  virtual std::uint64_t activeSpace() = 0;

  // Asks the window manager to show Space `id` at once. False when the request could not be
  // sent (unknown Space, display gone); true says it was sent, not that the manager obeyed.
  virtual bool selectSpace(std::uint64_t id) = 0;

  // Calls `onChange` whenever the Spaces or the active one may have changed, on a thread of the
  // backend's own; it should only post work elsewhere. Replaces an earlier handler; an empty one
  // stops the calls. When this returns, the previous handler is no longer running nor called.
  virtual void watchChanges(std::function<void()> onChange) = 0;
};

}  // namespace vesk::platform::spaces
