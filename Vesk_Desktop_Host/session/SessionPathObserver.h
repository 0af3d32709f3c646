#pragma once

#include <functional>

namespace vesk::host {

// Reports changes of the network path, debounced, on the main thread. Main thread.
class SessionPathObserver {
 public:
  virtual ~SessionPathObserver() = default;

  // Replaces a running observation; `onChange` is called after each settled path change.
  virtual void start(std::function<void()> onChange) = 0;
  // Drops scheduled reports and ends the observation.
  virtual void stop() = 0;
};

}  // namespace vesk::host
