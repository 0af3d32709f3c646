#pragma once

#include <functional>

#include "core/input/RemoteCursorSnapshot.h"

namespace vesk::host {

// Watches the cursor's shape for the session. Main thread.
class SessionCursorObserver {
 public:
  // Gets each new shape; true when it went out (a false one is offered again later).
  using Handler = std::function<bool(const input::RemoteCursorSnapshot&)>;

  virtual ~SessionCursorObserver() = default;
  // Replaces a running observation; the current shape is offered first.
  virtual void start(Handler handler) = 0;
  virtual void stop() = 0;
};

}  // namespace vesk::host
