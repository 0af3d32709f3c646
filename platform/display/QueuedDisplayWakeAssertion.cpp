#include "platform/display/QueuedDisplayWakeAssertion.h"

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "core/runtime/Completion.h"

namespace vesk::platform::display {

namespace {

// Which came first for one declaration: its answer (kept here for a caller that was cancelled
// meanwhile), or the budget or the caller's cancellation (then the late answer is released).
struct PendingDeclaration {
  std::mutex mutex;
  bool decided = false;
  std::optional<DisplayWakeDeclaration> answer;
};

}  // namespace

QueuedDisplayWakeAssertion::QueuedDisplayWakeAssertion(std::shared_ptr<DisplayWakeAssertion> wake,
                                                       runtime::Executor& queue, runtime::Executor& timers,
                                                       std::chrono::milliseconds budget)
    : wake_(std::move(wake)), queue_(queue), timers_(timers), budget_(budget) {}

QueuedDisplayWakeAssertion::~QueuedDisplayWakeAssertion() {
  queue_.post([wake = std::move(wake_)] {});
}

// Every co_await here waits on a named awaiter: temporaries inside a co_await expression are
// destroyed twice by the compiler we build with.
runtime::Task<DisplayWakeDeclaration> QueuedDisplayWakeAssertion::declareUserActivity(std::string name) {
  const DisplayWakeDeclaration unanswered{kUnanswered, std::nullopt};
  auto pending = std::make_shared<PendingDeclaration>();
  std::shared_ptr<DisplayWakeAssertion> wake = wake_;
  runtime::Executor* queue = &queue_;
  runtime::Executor* timers = &timers_;
  const auto budget = std::chrono::duration_cast<std::chrono::microseconds>(budget_);
  std::function<void(runtime::Completion<DisplayWakeDeclaration>)> starter =
      [&](runtime::Completion<DisplayWakeDeclaration> done) {
        timers->postAfter(budget, [pending, done, unanswered] {
          {
            std::lock_guard lock(pending->mutex);
            if (pending->decided) return;
            pending->decided = true;
          }
          done(unanswered);
        });
        queue->post([pending, wake, name, done] {
          const DisplayWakeDeclaration declared = wake->declareUserActivity(name);
          bool late = false;
          {
            std::lock_guard lock(pending->mutex);
            late = pending->decided;
            if (!late) {
              pending->decided = true;
              pending->answer = declared;
            }
          }
          if (!late) {
            done(declared);
          } else if (declared.assertionID) {
            wake->release(*declared.assertionID);  // given up by its asker: nobody else will
          }
        });
      };
  auto awaiter = runtime::awaitCompletion<DisplayWakeDeclaration>(std::move(starter));
  std::optional<DisplayWakeDeclaration> answer = co_await awaiter;
  if (answer) co_return *answer;
  // Cancelled while waiting: an answer that came first is the caller's; otherwise the answer
  // still to come is released where it lands.
  std::optional<DisplayWakeDeclaration> first;
  {
    std::lock_guard lock(pending->mutex);
    pending->decided = true;
    first = pending->answer;
  }
  co_return first.value_or(unanswered);
}

void QueuedDisplayWakeAssertion::release(std::uint32_t assertionID) {
  queue_.post([wake = wake_, assertionID] { wake->release(assertionID); });
}

}  // namespace vesk::platform::display
