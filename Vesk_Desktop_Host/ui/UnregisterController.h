#pragma once

#include <functional>
#include <utility>

#include "Vesk_Desktop_Host/model/TaskHandle.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"

namespace vesk::host::ui {

// The settings' unregister action: runs the model's unregistering as a main-thread task and keeps
// it here until it ends, so that closing the settings window never stops it half way.
//
// One runs at a time: a request while one still runs is refused, and `start` says so. The button
// is disabled while the model updates its registration, but a second click can come before the
// first task has run its first step and marked the model busy. Main thread; the executor
// outlives the controller.
class UnregisterController {
 public:
  using Unregister = std::function<runtime::Task<void>()>;

  UnregisterController(runtime::Executor& executor, Unregister unregister)
      : executor_(executor), unregister_(std::move(unregister)) {}
  UnregisterController(const UnregisterController&) = delete;
  UnregisterController& operator=(const UnregisterController&) = delete;

  // Starts unregistering; false, and nothing started, while an earlier one still runs.
  bool start();
  bool isRunning() const { return task_.isRunning(); }

 private:
  runtime::Executor& executor_;
  Unregister unregister_;
  TaskHandle task_;
};

}  // namespace vesk::host::ui
