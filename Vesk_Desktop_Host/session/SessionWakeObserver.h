#pragma once

#include <functional>
#include <string>

#include "core/runtime/Result.h"

namespace vesk::host {

// Reports the moments after which the screen capture may have stopped delivering frames: the
// computer woke from sleep, or the user's session became the active one again (a switch back
// from another session or console). Main thread.
class SessionWakeObserver {
 public:
  using Handler = std::function<void(std::string event)>;

  virtual ~SessionWakeObserver() = default;

  // Replaces a running observation; `onWake` is called on the main thread, never inside `start`,
  // with the event's name. Fails with a description when nothing can be watched on this machine.
  virtual runtime::Result<void, std::string> start(Handler onWake) = 0;
  // Ends the observation and drops the handler. Safe to call twice or without a start.
  virtual void stop() = 0;
};

}  // namespace vesk::host
