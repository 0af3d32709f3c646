#pragma once

#include <QByteArray>
#include <QTcpServer>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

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
  // Another filter, asked before the one set with `setHeadFilter`; for a second WebSocket
  // endpoint. Returns its key for `removeHeadFilter`.
  int addHeadFilter(HeadFilter filter) {
    extraFilters_.push_back({++lastKey_, std::move(filter)});
    return lastKey_;
  }
  void removeHeadFilter(int key) {
    std::erase_if(extraFilters_, [key](const auto& entry) { return entry.first == key; });
  }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  std::optional<QByteArray> refusalFor(const QByteArray& head) const;

  HeadFilter filter_;
  std::vector<std::pair<int, HeadFilter>> extraFilters_;
  int lastKey_ = 0;
};

}  // namespace vesk::fakecloud
