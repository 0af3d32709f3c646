#pragma once

#include <cstdint>
#include <optional>

#include "core/runtime/PropertyValue.h"

namespace vesk::host {

// What the fast swipe needs of the moment it is posted.
struct FastSwipeConditions {
  std::optional<double> pointerX;  // the pointer in global display coordinates; none when unknown
  std::optional<double> pointerY;
  bool pointerOnDisplay = false;   // the pointer lies within the streamed display's bounds
  bool sessionOnConsole = false;   // the login session owns the screen
  bool screenLocked = true;
  bool primaryButtonDown = false;
  bool secondaryButtonDown = false;
  std::uint64_t modifierFlags = 0;  // the event flags held now
};

// The facts about screens, the window server and the system's settings that the Spaces monitor
// decides by. Each is read afresh on every call, so a change in the system's settings applies
// to the next request. Main thread.
class SpacesSystem {
 public:
  virtual ~SpacesSystem() = default;
  virtual int screenCount() = 0;
  // False when all screens share one set of Spaces (the window server then describes them in
  // one "Main" entry).
  virtual bool screensHaveSeparateSpaces() = 0;
  virtual bool isMainDisplay(std::uint32_t displayID) = 0;
  virtual bool isDisplayActive(std::uint32_t displayID) = 0;
  // Major version of the running system; the fast swipe only exists on the versions that its
  // policy names.
  virtual int osMajorVersion() = 0;
  virtual FastSwipeConditions fastSwipeConditions(std::uint32_t displayID) = 0;
  // Whether the system rearranges Spaces by recent use; none when that cannot be read.
  virtual std::optional<bool> spacesReorderByRecentUse() = 0;
  // The system's symbolic hot-key table, read only where `selectSpaceDirectly` answers none (the
  // desktop shortcut is then posted); none when the system has none, as a system that switches
  // desktops directly has.
  virtual std::optional<runtime::PropertyValue> symbolicHotKeys() { return std::nullopt; }
  // Switches straight to Space `spaceID` where the window manager takes such a request: true
  // when it went out, false when it could not be sent, none where the system has no such request
  // and the desktop shortcut must be posted instead.
  virtual std::optional<bool> selectSpaceDirectly(std::uint64_t spaceID) = 0;
};

}  // namespace vesk::host
