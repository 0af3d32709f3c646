#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketProtocol>

#include <cassert>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/runtime/Completion.h"
#include "core/runtime/TaskState.h"

namespace vesk::platform::qt {

// One thing that happened on a WebSocket, in the order it happened.
struct WebSocketEvent {
  enum class Kind {
    connected,
    textMessage,
    binaryMessage,
    error,     // `socketError` and `errorString` say which; a `closed` event usually follows
    closed,    // the socket is disconnected; `closeCode` and `closeReason` as the peer sent them, and
               // `socketError` when the connection failed (UnknownSocketError otherwise)
    cancelled  // the waiting task was asked to stop; the socket was aborted
  };
  Kind kind = Kind::closed;
  QString text;
  QByteArray binary;
  QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
  QString errorString;
  QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
  QString closeReason;
};

// Collects the events of one QWebSocket from the moment it is made, so that none is lost between
// two waits (a read can deliver several messages at once), and lets a task wait for them one at
// a time: `WebSocketEvent event = co_await events.next();`. Once the socket has closed and every
// earlier event was taken, `next` yields `closed` at once. When the waiting task is asked to
// stop, `next` yields `cancelled` and the socket is aborted.
// The socket outlives this object; both live on the thread of the task that waits (one task at
// a time).
class WebSocketEvents {
 public:
  explicit WebSocketEvents(QWebSocket* socket);
  ~WebSocketEvents();
  WebSocketEvents(const WebSocketEvents&) = delete;
  WebSocketEvents& operator=(const WebSocketEvents&) = delete;

  std::size_t pendingCount() const { return inner_->queue.size(); }

 private:
  // Settled with true when an event is queued, with none when the waiting task is stopped.
  using Slot = runtime::detail::CompletionSlot<bool>;

  struct Inner {
    QPointer<QWebSocket> socket;
    std::deque<WebSocketEvent> queue;
    std::optional<WebSocketEvent> closedEvent;  // repeated once the queue is drained
    std::shared_ptr<Slot> waiter;               // the task waiting for the next event, if any
    void deliver(WebSocketEvent event);
  };

 public:
  class NextAwaiter {
   public:
    explicit NextAwaiter(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    NextAwaiter(const NextAwaiter&) = delete;
    NextAwaiter& operator=(const NextAwaiter&) = delete;
    ~NextAwaiter();

    bool await_ready() const { return !inner_->queue.empty() || inner_->closedEvent.has_value(); }

    template <class P>
    bool await_suspend(std::coroutine_handle<P> frame) {
      std::shared_ptr<runtime::detail::TaskState> task = frame.promise().state;
      assert(!inner_->socket || QThread::currentThread() == inner_->socket->thread());
      assert(!inner_->waiter && "one task at a time waits for the events of a socket");
      if (task->stopRequested()) {
        cancelledEarly_ = true;
        return false;
      }
      slot_ = std::make_shared<Slot>(task, frame);
      slot_->arm();
      inner_->waiter = slot_;
      stopCallback_.emplace(task->stopToken(), [slot = slot_] { slot->settle(std::nullopt); });
      return true;
    }

    WebSocketEvent await_resume();

   private:
    std::shared_ptr<Inner> inner_;
    std::shared_ptr<Slot> slot_;
    bool cancelledEarly_ = false;
    bool resumed_ = false;
    std::optional<std::stop_callback<std::function<void()>>> stopCallback_;
  };

  NextAwaiter next() { return NextAwaiter(inner_); }

 private:
  std::shared_ptr<Inner> inner_;
  std::vector<QMetaObject::Connection> connections_;
};

}  // namespace vesk::platform::qt
