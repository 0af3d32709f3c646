#pragma once

#include <cstdint>
#include <optional>

#include "Vesk_Desktop_Host/control/ControlIntegrations.h"
#include "Vesk_Desktop_Host/control/SpacesSystem.h"
#include "platform/spaces/DesktopSpaces.h"

namespace vesk::host {

// The Spaces facts of an X display whose window manager keeps EWMH desktops. The desktops belong
// to the whole X screen: every monitor shows the same one, so they count as one screen sharing
// its Spaces and switching to desktop N never needs a choice of screen. The desktops keep their
// order, the window manager takes a direct request for a desktop (so no hot-key table is read),
// and there is no swipe that crosses several desktops (version 0: the fast way never runs).
// A display is active while the host knows its bounds.
class EwmhSpacesSystem final : public SpacesSystem {
 public:
  // Both are borrowed and outlive this object.
  EwmhSpacesSystem(platform::spaces::DesktopSpaces& desktops, DisplayBoundsProvider& displays)
      : desktops_(desktops), displays_(displays) {}

  int screenCount() override { return 1; }
  bool screensHaveSeparateSpaces() override { return false; }
  bool isMainDisplay(std::uint32_t displayID) override { return isDisplayActive(displayID); }
  bool isDisplayActive(std::uint32_t displayID) override { return displays_.bounds(displayID).has_value(); }
  int osMajorVersion() override { return 0; }
  FastSwipeConditions fastSwipeConditions(std::uint32_t) override { return {}; }
  std::optional<bool> spacesReorderByRecentUse() override { return false; }
  std::optional<bool> selectSpaceDirectly(std::uint64_t spaceID) override { return desktops_.selectSpace(spaceID); }

  // Asks the window manager for the desktop `step` places from the current one (-1 the one
  // before, +1 the one after), without wrapping around; false when there is none that way or
  // the request could not be sent.
  bool stepDesktop(int step);

 private:
  platform::spaces::DesktopSpaces& desktops_;
  DisplayBoundsProvider& displays_;
};

}  // namespace vesk::host
