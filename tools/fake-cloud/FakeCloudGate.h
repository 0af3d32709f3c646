#pragma once

#include <QByteArray>
#include <QTcpServer>

#include <functional>
#include <optional>

namespace vesk::fakecloud {

// A listening socket in front of the HTTP server. Qt HttpServer cannot refuse a WebSocket
// upgrade with a status, so the gate reads each connection's first request head and either
// answers it itself (the filter returns a complete raw HTTP reply, and the connection is
// closed) or hands the connection on with the head still unread.
class FakeCloudGate final : public QTcpServer {
 public:
  // Returns a raw reply to refuse the request whose head is given, or none to pass it on.
  using HeadFilter = std::function<std::optional<QByteArray>(const QByteArray& head)>;

  explicit FakeCloudGate(QObject* parent = nullptr) : QTcpServer(parent) {}

  void setHeadFilter(HeadFilter filter) { filter_ = std::move(filter); }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  HeadFilter filter_;
};

}  // namespace vesk::fakecloud
