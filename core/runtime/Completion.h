#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/runtime/TaskState.h"

namespace vesk::runtime {

namespace detail {

template <class T>
using CompletionValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The meeting point of a waiting task and whoever completes it. The first settlement wins:
// a value, a cancellation, or "every completion handler was dropped without being called".
template <class V>
class CompletionSlot {
 public:
  CompletionSlot(std::shared_ptr<TaskState> task, std::coroutine_handle<> frame)
      : task_(std::move(task)), frame_(frame) {}

  void settle(std::optional<V> value) {
    {
      std::lock_guard lock(mutex_);
      if (settled_) return;
      settled_ = true;
      value_ = std::move(value);
      if (!armed_) return;
    }
    task_->resume(frame_);
  }
  // Called once the task is ready to be resumed. Returns true when the slot was already settled
  // (the handler ran inside the starter), in which case the task goes on without suspending.
  bool arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    return settled_;
  }
  // The starter failed: whatever comes later is ignored.
  void disarm() {
    std::lock_guard lock(mutex_);
    settled_ = true;
  }
  std::optional<V> take() {
    std::lock_guard lock(mutex_);
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  bool settled_ = false;
  bool armed_ = false;
  std::optional<V> value_;
  std::shared_ptr<TaskState> task_;
  std::coroutine_handle<> frame_;
};

// Shared by the copies of one `Completion`; when the last copy goes uncalled the wait ends.
template <class V>
struct CompletionCaller {
  std::shared_ptr<CompletionSlot<V>> slot;
  ~CompletionCaller() { slot->settle(std::nullopt); }
};

}  // namespace detail

// The completion handler given to an operation whose result another thread delivers. Copyable;
// call it from any thread; the first call counts and later ones are ignored. The waiting task
// resumes on its own executor, never inside this call.
template <class T>
class Completion {
 public:
  explicit Completion(std::shared_ptr<detail::CompletionCaller<T>> caller) : caller_(std::move(caller)) {}
  void operator()(T value) const { caller_->slot->settle(std::move(value)); }

 private:
  std::shared_ptr<detail::CompletionCaller<T>> caller_;
};

template <>
class Completion<void> {
 public:
  explicit Completion(std::shared_ptr<detail::CompletionCaller<std::monostate>> caller) : caller_(std::move(caller)) {}
  void operator()() const { caller_->slot->settle(std::monostate{}); }

 private:
  std::shared_ptr<detail::CompletionCaller<std::monostate>> caller_;
};

namespace detail {

template <class T>
class CompletionAwaiter {
 public:
  using V = CompletionValue<T>;
  using Starter = std::function<void(Completion<T>)>;

  CompletionAwaiter(Starter starter, bool cancellable) : starter_(std::move(starter)), cancellable_(cancellable) {}
  CompletionAwaiter(const CompletionAwaiter&) = delete;
  CompletionAwaiter& operator=(const CompletionAwaiter&) = delete;

  bool await_ready() const noexcept { return false; }

  template <class P>
  bool await_suspend(std::coroutine_handle<P> frame) {
    std::shared_ptr<TaskState> task = frame.promise().state;
    if (cancellable_ && task->stopRequested()) return false;  // not started at all
    slot_ = std::make_shared<CompletionSlot<V>>(task, frame);
    auto caller = std::make_shared<CompletionCaller<V>>();
    caller->slot = slot_;
    Starter starter = std::move(starter_);
    try {
      starter(Completion<T>(std::move(caller)));
    } catch (...) {
      slot_->disarm();
      throw;
    }
    if (slot_->arm()) return false;
    stopCallback_.emplace(cancellable_ ? task->stopToken() : task->abandonToken(),
                          [slot = slot_] { slot->settle(std::nullopt); });
    return true;
  }

  // The value, or none when the wait was cancelled or the handler was dropped uncalled. For
  // `void`, true when the handler was called.
  auto await_resume() {
    stopCallback_.reset();
    std::optional<V> value = slot_ ? slot_->take() : std::nullopt;
    if constexpr (std::is_void_v<T>) {
      return value.has_value();
    } else {
      return value;
    }
  }

 private:
  Starter starter_;
  bool cancellable_;
  std::shared_ptr<CompletionSlot<V>> slot_;
  std::optional<std::stop_callback<std::function<void()>>> stopCallback_;
};

}  // namespace detail

// Inside a task: calls `starter` with a completion handler and waits until it is called, on any
// thread. Returns the value (for `void`, true); returns none (false) at once when the task is
// asked to stop, or when every copy of the handler is dropped without being called. A call
// that comes after a cancellation is ignored. `starter` runs before the task suspends, so it
// may capture the task's locals by reference.
template <class T>
detail::CompletionAwaiter<T> awaitCompletion(std::function<void(Completion<T>)> starter) {
  return detail::CompletionAwaiter<T>(std::move(starter), true);
}

// As `awaitCompletion`, but a stop request does not end the wait: for an operation whose
// result must be collected even by a task that is being cancelled. Only dropping the task's
// handle ends it (the task is then freed and a later call of the handler does nothing).
template <class T>
detail::CompletionAwaiter<T> awaitCompletionIgnoringCancellation(std::function<void(Completion<T>)> starter) {
  return detail::CompletionAwaiter<T>(std::move(starter), false);
}

}  // namespace vesk::runtime
