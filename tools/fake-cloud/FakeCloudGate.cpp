/*
 * Holds each accepted socket back while any filter is set, peeks until the filters can rule, then
 * writes the refusal and closes, or queues the socket for the HTTP server.
 */
#include "tools/fake-cloud/FakeCloudGate.h"

#include <QTcpSocket>

namespace vesk::fakecloud {

namespace {
constexpr qint64 kMaximumHead = 16 * 1024;
}

void FakeCloudGate::incomingConnection(qintptr descriptor) {
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  if (!filter_ && extraFilters_.empty()) {
    socket->setParent(nullptr);
    addPendingConnection(socket);
    return;
  }
  auto inspect = [this, socket] {
    const QByteArray head = socket->peek(kMaximumHead);
    // Peeking consumes nothing, so each readyRead sees the head from its start; at 16384 bytes the
    // filters judge even an unfinished head.
    if (!head.contains("\r\n\r\n") && head.size() < kMaximumHead) return;  // wait for the whole head
    // Must precede the readyRead emitted below, which would otherwise run this lambda again and
    // queue the socket twice.
    QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    if (std::optional<QByteArray> refusal = refusalFor(head)) {
      socket->write(*refusal);
      socket->disconnectFromHost();
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      return;
    }
    socket->setParent(nullptr);
    addPendingConnection(socket);  // announced to the HTTP server by pendingConnectionAvailable
    // The head is already buffered: make the HTTP server read it.
    emit socket->readyRead();
  };
  QObject::connect(socket, &QTcpSocket::readyRead, this, inspect);
}

std::optional<QByteArray> FakeCloudGate::refusalFor(const QByteArray& head) const {
  for (const auto& [key, filter] : extraFilters_) {
    // The first refusal wins, in the order the filters were added.
    if (std::optional<QByteArray> refusal = filter(head)) return refusal;
  }
  return filter_ ? filter_(head) : std::nullopt;
}

}  // namespace vesk::fakecloud
