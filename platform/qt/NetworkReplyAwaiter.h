#pragma once

#include <QMetaObject>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

#include <cassert>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/runtime/Completion.h"
#include "core/runtime/TaskState.h"

namespace vesk::platform::qt {

enum class ReplyOutcome {
  finished,   // the reply emitted finished (successfully or with an error: read reply->error())
  cancelled,  // the task was asked to stop; the reply was aborted
  destroyed   // the reply object was deleted while the task waited
};

namespace detail {

class NetworkReplyAwaiter {
 public:
  explicit NetworkReplyAwaiter(QNetworkReply* reply) : reply_(reply) {}
  NetworkReplyAwaiter(const NetworkReplyAwaiter&) = delete;
  NetworkReplyAwaiter& operator=(const NetworkReplyAwaiter&) = delete;
  ~NetworkReplyAwaiter() {
    disconnect();
    // Freed while still waiting: the task was dropped, so nobody wants the reply any longer.
    if (slot_ && !resumed_ && reply_ && !reply_->isFinished()) reply_->abort();
  }

  bool await_ready() const { return !reply_ || reply_->isFinished(); }

  template <class P>
  bool await_suspend(std::coroutine_handle<P> frame) {
    // Signals and the abort below run on the reply's thread, which must be the task's.
    assert(QThread::currentThread() == reply_->thread());
    std::shared_ptr<runtime::detail::TaskState> task = frame.promise().state;
    if (task->stopRequested()) {
      cancelledEarly_ = true;
      return false;
    }
    slot_ = std::make_shared<Slot>(task, frame);
    finished_ = QObject::connect(reply_.data(), &QNetworkReply::finished,
                                 [slot = slot_] { slot->settle(ReplyOutcome::finished); });
    destroyed_ = QObject::connect(reply_.data(), &QObject::destroyed,
                                  [slot = slot_] { slot->settle(ReplyOutcome::destroyed); });
    if (slot_->arm()) return false;
    stopCallback_.emplace(task->stopToken(), [slot = slot_] { slot->settle(std::nullopt); });
    return true;
  }

  ReplyOutcome await_resume() {
    resumed_ = true;
    stopCallback_.reset();
    disconnect();
    if (!reply_) return slot_ ? slot_->take().value_or(ReplyOutcome::destroyed) : ReplyOutcome::destroyed;
    std::optional<ReplyOutcome> outcome = cancelledEarly_ ? std::nullopt
                                          : slot_         ? slot_->take()
                                                          : std::optional<ReplyOutcome>(ReplyOutcome::finished);
    if (outcome) return *outcome;
    if (!reply_->isFinished()) reply_->abort();
    return ReplyOutcome::cancelled;
  }

 private:
  using Slot = runtime::detail::CompletionSlot<ReplyOutcome>;

  void disconnect() {
    QObject::disconnect(finished_);
    QObject::disconnect(destroyed_);
  }

  QPointer<QNetworkReply> reply_;
  bool cancelledEarly_ = false;
  bool resumed_ = false;
  std::shared_ptr<Slot> slot_;
  QMetaObject::Connection finished_;
  QMetaObject::Connection destroyed_;
  std::optional<std::stop_callback<std::function<void()>>> stopCallback_;
};

}  // namespace detail

// Inside a task running on the reply's thread: `ReplyOutcome outcome = co_await awaitReply(reply);`
// Waits for `finished`. When the task is asked to stop, the wait ends with `cancelled` and the
// reply is aborted (its error is then OperationCanceledError). The caller keeps owning `reply`.
inline detail::NetworkReplyAwaiter awaitReply(QNetworkReply* reply) { return detail::NetworkReplyAwaiter(reply); }

}  // namespace vesk::platform::qt
