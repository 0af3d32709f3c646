#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/runtime/Completion.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Logger.h"
#include "core/runtime/SerialQueue.h"
#include "core/runtime/Task.h"
#include "platform/secrets/SecretStore.h"

namespace vesk::platform::secrets {

// The only way the host talks to its secret store. The store's calls block for as long as its
// IPC does (a stopped session bus holds a libsecret call for the bus's 25 s timeout, and one
// operation makes several), so they run one at a time on a queue of the store's own, and the
// caller's task awaits each call suspended, for at most a budget. A call that has not answered
// within its budget gives the caller the store's "unavailable" answer; that is logged once
// until the store answers again. A call still queued when its caller gave up is dropped, so
// nothing lands in the store after its caller was told it did not; a call already running
// cannot be recalled and ends on its own (one item is always written whole).
//
// The caller's side (`call`, `post`, the log of a stall) belongs to the thread of `caller`.
class QueuedSecretStore {
 public:
  // How long a caller waits for a read (start-up, refresh: retried anyway) and for a write (a
  // pairing's new pair: the service has already spent the pairing code, so it is worth
  // waiting out a short stall of the bus).
  static constexpr std::chrono::seconds kReadBudget{5};
  static constexpr std::chrono::seconds kWriteBudget{20};

  // `store` is borrowed and outlives this object. `queue` runs the calls (the store's own
  // thread in the host, a manual queue in tests). `caller` is the executor the awaiting tasks
  // run on; the budgets are timed on its clock.
  QueuedSecretStore(SecretStore& store, std::unique_ptr<runtime::SerialQueue> queue, runtime::Executor& caller);
  // Interrupts the store (a call stuck on the bus returns at once), then lets the queue run out:
  // the calls still queued fail at once, so quitting never waits for the store.
  ~QueuedSecretStore();
  QueuedSecretStore(const QueuedSecretStore&) = delete;
  QueuedSecretStore& operator=(const QueuedSecretStore&) = delete;

  // Inside a task: runs `work` on the store's queue and gives its value, or `unanswered` once
  // `budget` has passed without one. `what` names the operation in the log (no secret).
  template <class T>
  runtime::Task<T> call(std::function<T(SecretStore&)> work, T unanswered, std::chrono::microseconds budget,
                        std::string what);
  // Queues `work` without waiting for it; it runs in order with the calls and is never dropped.
  void post(std::function<void(SecretStore&)> work);

  // True while a call has outrun its budget and the store has not answered since.
  bool isStalled() const { return stall_->stalled; }
  // Called on the caller's thread when the store answers after a stall, so that whoever retries
  // on a backoff tries again at once instead of sitting out its wait. Null: nobody is told.
  void setOnAnswered(std::function<void()> onAnswered) { stall_->onAnswered = std::move(onAnswered); }

 private:
  // The log of a stall, on the caller's thread; shared with the jobs that report an answer.
  struct Stall {
    bool stalled = false;
    runtime::Micros since = 0;
    std::function<void()> onAnswered;
  };
  enum Outcome : int { pending, answered, timedOut };

  // Static: the awaiting task may outlive this object (it resumes only to read its answer).
  static void noteTimeout(Stall& stall, runtime::Executor& caller, const std::string& what,
                          std::chrono::microseconds budget);
  // Called on the store's queue after any call returned.
  void noteAnswerLater();
  // Puts a job on the store's queue.
  void submit(std::function<void()> job);

  SecretStore& store_;
  runtime::Executor& caller_;
  std::shared_ptr<Stall> stall_ = std::make_shared<Stall>();
  std::unique_ptr<runtime::SerialQueue> queue_;  // last: its jobs may still run while it goes
};

template <class T>
runtime::Task<T> QueuedSecretStore::call(std::function<T(SecretStore&)> work, T unanswered,
                                         std::chrono::microseconds budget, std::string what) {
  // Whichever comes first, the store's answer or the budget, decides; the other is ignored.
  auto outcome = std::make_shared<std::atomic<int>>(pending);
  runtime::TimerId timer = 0;
  // Nothing of this object is touched once the call is awaited.
  runtime::Executor& caller = caller_;
  const std::shared_ptr<Stall> stall = stall_;
  auto answer = runtime::awaitCompletionIgnoringCancellation<T>([&](runtime::Completion<T> done) {
    SecretStore* store = &store_;
    submit([this, store, work = std::move(work), done, outcome] {
      if (outcome->load() == timedOut) return;  // its caller gave up before it began
      T result = work(*store);
      int expected = pending;
      if (outcome->compare_exchange_strong(expected, answered)) done(std::move(result));
      noteAnswerLater();
    });
    timer = caller_.postAfter(budget, [done, outcome, unanswered] {
      int expected = pending;
      if (outcome->compare_exchange_strong(expected, timedOut)) done(unanswered);
    });
  });
  std::optional<T> value = co_await answer;
  caller.cancel(timer);
  if (outcome->load() == timedOut) noteTimeout(*stall, caller, what, budget);
  co_return value ? std::move(*value) : std::move(unanswered);
}

}  // namespace vesk::platform::secrets
