#pragma once

#include <cstdint>
#include <optional>

#include "Vesk_Desktop_Host/session/CaptureBridge.h"
#include "Vesk_Desktop_Host/session/SessionControlReceiver.h"
#include "core/runtime/Task.h"

namespace vesk::host {

// The shareable displays as they are now, read again after a display-mode change. Main thread.
class SessionDisplays {
 public:
  virtual ~SessionDisplays() = default;

  // The display with `displayID` as the shareable content lists it now, with its mode's pixel
  // size; none when the content cannot be read or no longer holds the display.
  virtual runtime::Task<std::optional<SessionDisplay>> refresh(std::uint32_t displayID) = 0;
  // The display a new session would show now (the main one, else the first listed); none when
  // nothing can be shared or the content cannot be read.
  virtual runtime::Task<std::optional<SessionDisplay>> chooseMain() = 0;
  // The display's frame on the desktop in points as last read; none when it is unknown. Waits for
  // nothing.
  virtual std::optional<media::DisplayGeometry> bounds(std::uint32_t displayID) = 0;
};

}  // namespace vesk::host
