#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/runtime/Executor.h"

namespace vesk::platform::webrtc {

// Carries the one result of an asynchronous stack operation from whatever thread the stack
// completes on to the caller's executor. Only values cross threads: the completion itself runs
// as a job on the executor, never inline in the stack's thread.
//
// Exactly one result is delivered per operation: a second `deliver` is ignored, and a relay that
// is destroyed without a result (the stack dropped the operation) delivers its `abandoned`
// value, so that a caller waiting for the result is never left suspended.
template <class T>
class CompletionRelay {
 public:
  using Completion = std::function<void(T)>;

  // `executor` must outlive every job it is given (it is the process's main executor or a
  // test's manual executor).
  CompletionRelay(runtime::Executor& executor, Completion completion, T abandoned)
      : executor_(&executor), completion_(std::move(completion)), abandoned_(std::move(abandoned)) {}
  CompletionRelay(const CompletionRelay&) = delete;
  CompletionRelay& operator=(const CompletionRelay&) = delete;
  ~CompletionRelay() {
    if (!delivered_.load() && abandoned_) deliver(std::move(*abandoned_));
  }

  // Any thread. Posts the completion with `value` unless a result was already delivered.
  void deliver(T value) {
    if (delivered_.exchange(true)) return;
    executor_->post([completion = std::move(completion_), value = std::move(value)]() mutable {
      if (completion) completion(std::move(value));
    });
  }

  bool delivered() const { return delivered_.load(); }

 private:
  runtime::Executor* executor_;
  Completion completion_;
  std::optional<T> abandoned_;
  std::atomic<bool> delivered_{false};
};

template <class T>
std::shared_ptr<CompletionRelay<T>> makeCompletionRelay(runtime::Executor& executor,
                                                        std::function<void(T)> completion, T abandoned) {
  return std::make_shared<CompletionRelay<T>>(executor, std::move(completion), std::move(abandoned));
}

}  // namespace vesk::platform::webrtc
