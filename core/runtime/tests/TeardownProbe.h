#pragma once

#include <chrono>
#include <memory>

#include "core/runtime/Task.h"

namespace vesk::runtime::testing {

// Marks when the frame that holds it is destroyed.
struct FrameProbe {
  std::shared_ptr<bool> destroyed;
  explicit FrameProbe(std::shared_ptr<bool> flag) : destroyed(std::move(flag)) {}
  FrameProbe(FrameProbe&& other) noexcept : destroyed(std::move(other.destroyed)) {}
  ~FrameProbe() {
    if (destroyed) *destroyed = true;
  }
};

// What the nested teardown case leaves behind: both frames freed, and how far each got.
struct NestedProbes {
  std::shared_ptr<bool> parentFreed = std::make_shared<bool>(false);
  std::shared_ptr<bool> childFreed = std::make_shared<bool>(false);
  std::shared_ptr<bool> childSleeping = std::make_shared<bool>(false);
  std::shared_ptr<bool> parentSleeping = std::make_shared<bool>(false);
  bool bothSleeping() const { return *childSleeping && *parentSleeping; }
};

inline Task<> sleepingChild(Executor& executor, FrameProbe probe, std::shared_ptr<bool> sleeping) {
  *sleeping = true;
  co_await sleepFor(executor, std::chrono::minutes(1));
  (void)probe;
}

// A task that holds a started sub-task; both sleep. Dropping it while its executor refuses or
// drops jobs frees the sub-task from inside the parent's teardown, where the sub-task's sleep
// runs its stop callback.
inline Task<> parentHoldingASleepingChild(Executor& executor, NestedProbes probes) {
  FrameProbe probe(probes.parentFreed);
  Task<> child = sleepingChild(executor, FrameProbe(probes.childFreed), probes.childSleeping).start(executor);
  *probes.parentSleeping = true;
  co_await sleepFor(executor, std::chrono::minutes(1));
}

}  // namespace vesk::runtime::testing
