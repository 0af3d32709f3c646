/*
 * Turns the signals of a QWebSocket into a queue that a coroutine empties one event per co_await.
 * The constructor's connections build an event and hand it to deliver, which queues it and settles
 * the waiter's slot; await_resume then takes the front of the queue or repeats the remembered
 * close. Awaiters share the Inner by shared_ptr, so a waiting task can still read it after the
 * WebSocketEvents is gone.
 */
#include "platform/qt/WebSocketEvents.h"

#include <utility>

namespace vesk::platform::qt {

namespace {

WebSocketEvent eventOf(WebSocketEvent::Kind kind) {
  WebSocketEvent event;
  event.kind = kind;
  return event;
}

}  // namespace

void WebSocketEvents::Inner::deliver(WebSocketEvent event) {
  // Copied before the move below, so that await_resume can repeat the close once the queued one
  // was taken.
  if (event.kind == WebSocketEvent::Kind::closed) closedEvent = event;
  queue.push_back(std::move(event));
  // The event is queued before the slot is settled, so the resumed task finds it. Emptying waiter
  // first means that a second event arriving before the task resumes is just queued and does not
  // settle the same slot again.
  if (auto slot = std::exchange(waiter, nullptr)) slot->settle(true);
}

WebSocketEvents::WebSocketEvents(QWebSocket* socket) : inner_(std::make_shared<Inner>()) {
  inner_->socket = socket;
  Inner* inner = inner_.get();  // the connections go with this object, before `inner_`
  connections_.push_back(QObject::connect(socket, &QWebSocket::connected, [inner] {
    inner->deliver(eventOf(WebSocketEvent::Kind::connected));
  }));
  connections_.push_back(QObject::connect(socket, &QWebSocket::textMessageReceived, [inner](const QString& text) {
    inner->deliver([&] { auto e = eventOf(WebSocketEvent::Kind::textMessage); e.text = text; return e; }());
  }));
  connections_.push_back(
      QObject::connect(socket, &QWebSocket::binaryMessageReceived, [inner](const QByteArray& data) {
        inner->deliver([&] { auto e = eventOf(WebSocketEvent::Kind::binaryMessage); e.binary = data; return e; }());
      }));
  // Qt 6.4 names this signal `error` and overloads it.
  connections_.push_back(QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                                          [inner](QAbstractSocket::SocketError error) {
                                            WebSocketEvent event = eventOf(WebSocketEvent::Kind::error);
                                            event.socketError = error;
                                            if (inner->socket) event.errorString = inner->socket->errorString();
                                            inner->deliver(std::move(event));
                                          }));
  connections_.push_back(QObject::connect(socket, &QWebSocket::disconnected, [inner] {
    WebSocketEvent event = eventOf(WebSocketEvent::Kind::closed);
    if (inner->socket) {
      event.closeCode = inner->socket->closeCode();
      event.closeReason = inner->socket->closeReason();
      // A refused or broken connection can report its close before its error: carry it here too.
      event.socketError = inner->socket->error();
      if (event.socketError != QAbstractSocket::UnknownSocketError) event.errorString = inner->socket->errorString();
    }
    inner->deliver(std::move(event));
  }));
}

WebSocketEvents::~WebSocketEvents() {
  for (const auto& connection : connections_) QObject::disconnect(connection);
  // A task still waiting learns that no more events will come.
  inner_->deliver(eventOf(WebSocketEvent::Kind::closed));
}

WebSocketEvents::NextAwaiter::~NextAwaiter() {
  if (!slot_ || resumed_) return;
  // Freed while waiting: the task was dropped, so nobody reads this socket any longer.
  if (inner_->waiter == slot_) inner_->waiter = nullptr;
  // abort can emit disconnected before it returns; with the waiter cleared, that close is queued
  // without settling the slot of a freed frame.
  if (inner_->socket) inner_->socket->abort();
}

WebSocketEvent WebSocketEvents::NextAwaiter::await_resume() {
  resumed_ = true;
  stopCallback_.reset();
  if (inner_->waiter == slot_) inner_->waiter = nullptr;
  // slot_ is null when await_ready found something, so a queued event is returned even if a stop
  // was requested. A slot settled with no value means that the stop callback came first.
  const bool cancelled = cancelledEarly_ || (slot_ && !slot_->take().has_value());
  if (cancelled) {
    if (inner_->socket) inner_->socket->abort();
    return eventOf(WebSocketEvent::Kind::cancelled);
  }
  if (!inner_->queue.empty()) {
    WebSocketEvent event = std::move(inner_->queue.front());
    inner_->queue.pop_front();
    return event;
  }
  return inner_->closedEvent.value_or(eventOf(WebSocketEvent::Kind::closed));
}

}  // namespace vesk::platform::qt
