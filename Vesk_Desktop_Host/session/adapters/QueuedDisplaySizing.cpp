/*
 * Runs the blocking sizing calls on a queue and gives the session awaitable answers with a time
 * limit. `apply`, `restore` and `currentModeID` each wrap their call in a lambda and choose the
 * answer that stands if time runs out; `onQueue` then races the queued job against a timer.
 */
#include "Vesk_Desktop_Host/session/adapters/QueuedDisplaySizing.h"

#include <functional>
#include <utility>

#include "core/runtime/Completion.h"

namespace vesk::host {

QueuedDisplaySizing::QueuedDisplaySizing(std::shared_ptr<LeasedDisplaySizing> sizing, runtime::Executor& queue,
                                         runtime::Executor& timers, std::chrono::milliseconds budget)
    : sizing_(std::move(sizing)), queue_(queue), timers_(timers), budget_(budget) {}

QueuedDisplaySizing::~QueuedDisplaySizing() {
  // The empty job exists for its capture: it carries this object's reference to the queue, behind
  // the jobs already posted.
  queue_.post([sizing = std::move(sizing_)] {});
}

void QueuedDisplaySizing::restoreRecorded() {
  queue_.post([sizing = sizing_] { (void)sizing->restoreRecorded(); });
}

// Every co_await here waits on a named task or awaiter: temporaries inside a co_await expression
// are destroyed twice by the compiler we build with.
template <class T>
runtime::Task<T> QueuedDisplaySizing::onQueue(std::function<T(LeasedDisplaySizing&)> call, T givenUp) {
  // Members are copied to locals first, so nothing after the wait reads `this`.
  std::shared_ptr<LeasedDisplaySizing> sizing = sizing_;
  runtime::Executor* queue = &queue_;
  runtime::Executor* timers = &timers_;
  const auto budget = std::chrono::duration_cast<std::chrono::microseconds>(budget_);
  // The first of the answer and the budget counts; the completion ignores the other.
  std::function<void(runtime::Completion<T>)> starter = [&](runtime::Completion<T> done) {
    // The timer starts when the call is asked for, so time spent waiting in the queue counts. With
    // 3000 ms, a 1000 ms call behind one that needs 2500 ms is given up at 3000 and still finishes
    // at 3500.
    timers->postAfter(budget, [done, givenUp] { done(givenUp); });
    // Captured by value because the job may run after this coroutine has answered and its frame is
    // gone.
    queue->post([sizing, call, done] { done(call(*sizing)); });
  };
  auto awaiter = runtime::awaitCompletion<T>(std::move(starter));
  std::optional<T> answer = co_await awaiter;
  co_return answer.value_or(givenUp);
}

runtime::Task<DisplaySizingStatus> QueuedDisplaySizing::apply(std::uint32_t display, bool enabled,
                                                              std::int64_t viewportWidth, std::int64_t viewportHeight,
                                                              bool preferAspect) {
  // Turning sizing off means giving the mode back, so running out of time is then reported as
  // `restoreFailed`.
  runtime::Task<DisplaySizingStatus> applying = onQueue<DisplaySizingStatus>(
      [=](LeasedDisplaySizing& sizing) {
        return sizing.apply(display, enabled, viewportWidth, viewportHeight, preferAspect);
      },
      enabled ? DisplaySizingStatus::failed : DisplaySizingStatus::restoreFailed);
  co_return co_await applying;
}

runtime::Task<DisplaySizingStatus> QueuedDisplaySizing::restore() {
  runtime::Task<DisplaySizingStatus> restoring = onQueue<DisplaySizingStatus>(
      [](LeasedDisplaySizing& sizing) { return sizing.restore(); }, DisplaySizingStatus::restoreFailed);
  co_return co_await restoring;
}

runtime::Task<std::optional<std::uint32_t>> QueuedDisplaySizing::currentModeID(std::uint32_t display) {
  runtime::Task<std::optional<std::uint32_t>> reading = onQueue<std::optional<std::uint32_t>>(
      [display](LeasedDisplaySizing& sizing) { return sizing.currentModeID(display); }, std::nullopt);
  co_return co_await reading;
}

}  // namespace vesk::host
