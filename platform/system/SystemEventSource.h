#pragma once

#include <functional>
#include <string_view>

#include "core/runtime/Result.h"
#include "platform/system/SystemError.h"

namespace vesk::platform::system {

// The moments after which long-lived connections should be checked again.
enum class SystemEvent {
  didWake,                 // the computer resumed from sleep
  screensDidWake,          // the screens came back on (the session stopped being idle)
  sessionDidBecomeActive,  // the user's session became the active one again (switch back, unlock)
};

std::string_view rawValue(SystemEvent event);

// Wake, screen and session notifications of this computer. The handler is called on the thread
// that started the source (the main thread), never inside `start`.
class SystemEventSource {
 public:
  using Handler = std::function<void(SystemEvent)>;

  virtual ~SystemEventSource() = default;

  // Begins delivering events; `unavailable` when the facility does not exist on this machine.
  virtual runtime::Result<void, SystemError> start(Handler handler) = 0;
  // Stops delivering and drops the handler. Safe to call twice or without a start.
  virtual void stop() = 0;
};

}  // namespace vesk::platform::system
