#pragma once

// Coroutine tasks on an Executor.
//
//   // Values by value; only objects that outlive the task (executor, client) by reference.
//   Task<int> refreshLoop(Executor& executor, std::uint64_t generation) {
//     for (;;) {
//       const SleepOutcome slept = co_await sleepFor(executor, 45s);   // a value awaited in a
//       if (slept == SleepOutcome::cancelled) co_return 0;             // condition gets a name first
//       std::optional<Reply> reply = co_await awaitCompletion<Reply>([&](Completion<Reply> done) {
//         client.send(request, done);          // `done` may be called on any thread, once
//       });
//       if (!reply || generation != currentGeneration) co_return 0;   // cancelled or stale
//       int n = co_await parseLater(*reply);   // awaiting an unstarted task runs it in this one
//     }
//   }
//   refreshTask_ = refreshLoop(executor, generation).start(executor);  // posted, never inline
//   refreshTask_.cancel();   // ends its sleep or cancellable wait early
//   refreshTask_ = {};       // or drop it: a suspended task is stopped and freed, never resumed
//
// Inside a task, `co_await currentStopToken()` reads the task's stop token. Another task can
// wait for a started one with `co_await other.join()`; tests read `done()` and `result()`.
// `awaitCompletionIgnoringCancellation` waits on even when the task is cancelled. Tasks run on
// any Executor: ManualExecutor (virtual time) in tests, QtExecutor on the main thread, a
// SerialQueue for serialised objects.
//
// Rules: a `Task` handle and the task's frames live on the executor's thread; the executor
// outlives its tasks. Coroutine parameters are taken by value (a reference parameter bound to
// a temporary dangles after the first suspension). Dropping the handle from inside the task
// itself lets the task run on to its end; dropping it from anywhere else stops the task at
// once: no more of its code runs after its current wait, and its frame is freed.

#include <cassert>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "core/runtime/Completion.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Sleep.h"
#include "core/runtime/TaskState.h"

namespace vesk::runtime {

template <class T = void>
class Task;

namespace detail {

struct TaskFinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> frame) noexcept {
    TaskPromiseBase& promise = frame.promise();
    if (promise.continuation) return promise.continuation;
    // The root: keep the state alive past the frame, which may free itself here.
    std::shared_ptr<TaskState> state = promise.state;
    if (state && state->rootFinished()) frame.destroy();
    return std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

// The first suspension of every task checks that the frame the coroutine machinery hands over
// holds this very promise. A compiler that laid the frame out differently from how it addresses
// the promise (GCC 12.2 does for some coroutine shapes) would otherwise run the body against a
// shifted frame and corrupt memory silently; this stops at the first call with a clear message.
struct TaskInitialAwaiter {
  const void* promise;
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> frame) const noexcept {
    if (static_cast<const void*>(&frame.promise()) != promise) {
      taskMisuse(
          "the coroutine frame does not hold its own promise: the compiler laid out this coroutine's "
          "frame wrongly (GCC 12.2 does so for a coroutine that has a co_await in a condition and "
          "declares no local variable); declare the awaited value as a named local first");
    }
  }
  void await_resume() const noexcept {}
};

struct TaskPromiseCommon : TaskPromiseBase {
  std::exception_ptr exception;
  bool stopBeforeStart = false;

  TaskInitialAwaiter initial_suspend() const noexcept { return {this}; }
  TaskFinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }
  void rethrowIfFailed() const {
    if (exception) std::rethrow_exception(exception);
  }
};

template <class T>
struct TaskPromise : TaskPromiseCommon {
  std::optional<T> value;

  Task<T> get_return_object();
  template <class U = T>
    requires std::is_convertible_v<U&&, T>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T& result() {
    rethrowIfFailed();
    assert(value.has_value());
    return *value;
  }
};

template <>
struct TaskPromise<void> : TaskPromiseCommon {
  Task<void> get_return_object();
  void return_void() const noexcept {}
  void result() const { rethrowIfFailed(); }
};

// Waits for another started task to finish (or to be freed); not ended by cancellation.
class JoinAwaiter {
 public:
  explicit JoinAwaiter(std::shared_ptr<TaskState> target) : target_(std::move(target)) {}
  JoinAwaiter(JoinAwaiter&&) = default;
  bool await_ready() const noexcept { return !target_ || target_->finished(); }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> frame) {
    std::shared_ptr<TaskState> waiter = frame.promise().state;
    slot_ = std::make_shared<CompletionSlot<bool>>(waiter, frame);
    target_->whenFinished([slot = slot_] { slot->settle(true); });
    if (slot_->arm()) return false;
    // A waiter whose own handle is dropped is freed without waiting for the target.
    abandoned_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        waiter->abandonToken(), [slot = slot_] { slot->settle(std::nullopt); });
    return true;
  }
  void await_resume() noexcept { abandoned_.reset(); }

 private:
  std::shared_ptr<TaskState> target_;
  std::shared_ptr<CompletionSlot<bool>> slot_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> abandoned_;
};

// Reads the running task's stop token without suspending.
struct StopTokenAwaiter {
  std::stop_token token;
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> frame) noexcept {
    token = frame.promise().state->stopToken();
    return false;
  }
  std::stop_token await_resume() const noexcept { return token; }
};

}  // namespace detail

// A lazily started coroutine. Own the handle in a field; see the top of this file.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  Task(Task&& other) noexcept : frame_(std::exchange(other.frame_, {})), state_(std::move(other.state_)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      Task old(std::move(*this));
      frame_ = std::exchange(other.frame_, {});
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  // Posts the task's first step onto `executor`; it never runs inside this call. Start once.
  Task& start(Executor& executor) & {
    if (!frame_ || state_) detail::taskMisuse("start a task once, and only a task that holds a coroutine");
    state_ = std::make_shared<detail::TaskState>(executor, frame_);
    frame_.promise().state = state_;
    if (frame_.promise().stopBeforeStart) state_->requestStop();
    state_->start();
    return *this;
  }
  Task&& start(Executor& executor) && { return std::move(start(executor)); }

  // Requests the task to stop: its sleeps and cancellable waits end early. Any thread.
  void cancel() {
    if (state_) {
      state_->requestStop();
    } else if (frame_) {
      frame_.promise().stopBeforeStart = true;
    }
  }

  bool valid() const { return static_cast<bool>(frame_); }
  bool started() const { return static_cast<bool>(state_); }
  bool done() const { return state_ && state_->finished(); }
  // Called from the executor's thread: true inside one of this task's own steps.
  bool isInsideOwnStep() const { return state_ && state_->stepRunning(); }
  bool isCancelled() const { return state_ ? state_->stopRequested() : (frame_ && frame_.promise().stopBeforeStart); }
  std::stop_token stopToken() const { return state_ ? state_->stopToken() : std::stop_token(); }

  // The value (or the exception) of a finished task.
  decltype(auto) result() {
    if (!done()) detail::taskMisuse("read the result of a finished task only");
    return frame_.promise().result();
  }

  // `co_await task.join()` waits, without taking the result, until a started task finishes.
  detail::JoinAwaiter join() const {
    if (!started()) detail::taskMisuse("join a started task; co_await an unstarted one to run it");
    return detail::JoinAwaiter(state_);
  }

  // `co_await child` runs an unstarted task as part of the awaiting one: same executor, same
  // stop token; yields its value or rethrows its exception.
  auto operator co_await() & noexcept { return Awaiter{frame_}; }
  auto operator co_await() && noexcept { return Awaiter{frame_}; }

  // Lets go of the task (see the top of this file).
  void reset() {
    if (!frame_) return;
    auto frame = std::exchange(frame_, {});
    if (auto state = std::move(state_)) {
      state->release();
    } else {
      frame.destroy();
    }
  }

 private:
  friend struct detail::TaskPromise<T>;
  explicit Task(Handle frame) : frame_(frame) {}

  struct Awaiter {
    Handle child;
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
      if (!child || child.promise().state) detail::taskMisuse("co_await an unstarted task once; join a started one");
      child.promise().state = parent.promise().state;
      child.promise().continuation = parent;
      return child;
    }
    T await_resume() {
      if constexpr (std::is_void_v<T>) {
        child.promise().result();
      } else {
        return std::move(child.promise().result());
      }
    }
  };

  Handle frame_;
  std::shared_ptr<detail::TaskState> state_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

// `std::stop_token token = co_await currentStopToken();` inside a task.
inline detail::StopTokenAwaiter currentStopToken() { return {}; }

}  // namespace vesk::runtime
