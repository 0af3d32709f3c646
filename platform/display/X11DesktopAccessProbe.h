#pragma once

#include <optional>
#include <string>

#include "platform/display/DesktopAccess.h"

namespace vesk::platform::display {

// The desktop probe over X11: each `probe` opens its own connection to the display (none uses
// $DISPLAY), counts the active RandR monitors (one screen when RandR is missing), reads the root
// window once for the non-blank test and posts one XTest motion to where the pointer already is.
// A display that cannot be opened, does not answer within 2 s, or is lost during the probe, reads
// as unreachable with everything else false; protocol errors fail only their own step (through platform/x11). Any thread;
// one probe at a time.
class X11DesktopAccessProbe final : public DesktopAccessProbe {
 public:
  explicit X11DesktopAccessProbe(std::optional<std::string> displayName = std::nullopt)
      : displayName_(std::move(displayName)) {}

  DesktopAccess probe() override;

 private:
  std::optional<std::string> displayName_;
};

}  // namespace vesk::platform::display
