#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "core/runtime/Clock.h"

namespace vesk::runtime {

// Identifies a delayed job so that it can be cancelled. 0 is never a valid id.
using TimerId = std::uint64_t;

// Where work runs. The main thread's event loop and the manual executor of tests implement it.
// `post` may be called from any thread; jobs run one at a time in posting order, never inline
// in the caller of `post`.
class Executor {
 public:
  using Job = std::function<void()>;

  virtual ~Executor() = default;

  virtual void post(Job job) = 0;
  // Runs `job` once `delay` has passed on `clock()`. A negative delay counts as zero.
  virtual TimerId postAfter(std::chrono::microseconds delay, Job job) = 0;
  // Cancels a delayed job that has not started yet; unknown or finished ids are ignored.
  virtual void cancel(TimerId id) = 0;
  // The clock that delays are measured on.
  virtual const Clock& clock() const = 0;

  Micros nowMicros() const { return clock().nowMicros(); }
};

}  // namespace vesk::runtime
