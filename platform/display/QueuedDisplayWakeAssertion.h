#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"
#include "platform/display/DisplayWakeAssertion.h"

namespace vesk::platform::display {

// The display-wake assertion as the main thread uses it: every call reaches the assertion (which
// waits for the display server: connecting, asking for its extensions) on `queue`, never on the
// caller's thread, one at a time in the order asked. A release asked while a declaration still
// runs therefore comes after it.
//
// A declaration answers within `budget` on `timers`' clock. One the server has not answered by
// then answers `kUnanswered` (no assertion), and when it lands later its assertion is released
// on the queue at once, as nobody holds it. A task cancelled while it waits answers the same
// way, unless the answer came first (then the caller has it to release).
class QueuedDisplayWakeAssertion {
 public:
  static constexpr std::chrono::milliseconds kDefaultBudget{1000};
  // The result code of a declaration not answered within the budget; the X11 assertion's own
  // codes are 0 (success) and 1 (no display).
  static constexpr std::int32_t kUnanswered = 2;

  // `queue` and `timers` are borrowed and outlive this object; `queue` runs each job it was given,
  // or drops it when it ends. The assertion is released on the queue, where a held one ends.
  QueuedDisplayWakeAssertion(std::shared_ptr<DisplayWakeAssertion> wake, runtime::Executor& queue,
                             runtime::Executor& timers, std::chrono::milliseconds budget = kDefaultBudget);
  ~QueuedDisplayWakeAssertion();
  QueuedDisplayWakeAssertion(const QueuedDisplayWakeAssertion&) = delete;
  QueuedDisplayWakeAssertion& operator=(const QueuedDisplayWakeAssertion&) = delete;

  runtime::Task<DisplayWakeDeclaration> declareUserActivity(std::string name);
  // Posted to the queue; returns at once.
  void release(std::uint32_t assertionID);

 private:
  std::shared_ptr<DisplayWakeAssertion> wake_;
  runtime::Executor& queue_;
  runtime::Executor& timers_;
  const std::chrono::milliseconds budget_;
};

}  // namespace vesk::platform::display
