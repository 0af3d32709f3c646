#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/runtime/Executor.h"

namespace vesk::runtime {

// A named serial queue: jobs run one at a time in submission order, never inline in `post`.
// It is an Executor, so tasks can run on it. The thread-backed queue lives with the platform
// (platform/threads); tests use ManualSerialQueue on virtual time.
class SerialQueue : public Executor {
 public:
  virtual const std::string& name() const = 0;
  // True inside a job of this queue.
  virtual bool isCurrent() const = 0;

  // Runs `job` on the queue after every job submitted before it and returns once it ran.
  // Called from inside a job of this queue it runs `job` in place instead of deadlocking.
  virtual void sync(Job job) = 0;

  // A one-shot timer that may fire up to `leeway` late, letting timers share a wake-up.
  virtual TimerId postAfter(std::chrono::microseconds delay, std::chrono::microseconds leeway, Job job) = 0;
  // Fires every `interval` (first after one interval), each time within `leeway` of its due
  // time, until cancelled with `cancel`. An interval below 1 µs counts as 1 µs.
  virtual TimerId postRepeating(std::chrono::microseconds interval, std::chrono::microseconds leeway, Job job) = 0;

  TimerId postAfter(std::chrono::microseconds delay, Job job) override {
    return postAfter(delay, std::chrono::microseconds(0), std::move(job));
  }
};

}  // namespace vesk::runtime
