#pragma once

#include <QHttpServer>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QWebSocket>

#include <cstdint>
#include <functional>
#include <set>
#include <memory>
#include <vector>

#include "tools/fake-cloud/FakeCloudGate.h"
#include "tools/fake-cloud/FakeCloudReply.h"
#include "tools/fake-cloud/FakeCloudRequest.h"
#include "tools/fake-cloud/FakeCloudScript.h"
#include "tools/fake-cloud/FakeCloudState.h"

namespace vesk::fakecloud {

// The fake cloud service: Qt HttpServer behind a gate, listening on 127.0.0.1 only, with the
// REST routes of the real service over a `FakeCloudState`. Usable in-process by tests (seed the
// state, script replies, read the request log, release held replies) and by the
// `vesk-fake-cloud` program. Lives on the thread of its event loop.
//
// More routes are added with `addRoute` from a file of their own (see FakeCloudRoutes.h); a
// WebSocket endpoint connects to `http()`'s newWebSocketConnection, adds a route for its path,
// and refuses unwanted upgrades through `gate()`'s head filter.
class FakeCloudServer {
 public:
  using Handler = std::function<FakeCloudReply(const FakeCloudRequest&)>;

  explicit FakeCloudServer(FakeCloudState::Clock clock = {});
  ~FakeCloudServer();
  FakeCloudServer(const FakeCloudServer&) = delete;
  FakeCloudServer& operator=(const FakeCloudServer&) = delete;

  // Listens on 127.0.0.1:`port` (0 picks a free port). False when the port cannot be bound.
  bool listen(quint16 port = 0);
  quint16 port() const;
  // "http://localhost:<port>", the form the host accepts for a plain-http service.
  QString baseURL() const;

  FakeCloudState& state() { return state_; }
  FakeCloudScript& script() { return script_; }
  QHttpServer& http() { return *http_; }
  FakeCloudGate& gate() { return *gate_; }

  // Registers a REST route. `pattern` is a path that may hold one "<arg>" segment; the route's
  // name for scripts and the log is "<method> <pattern>".
  void addRoute(const QString& method, const QString& pattern, Handler handler);

  // WebSocket connections accepted by the HTTP server are offered to the handlers in the order
  // they were added; the first that returns true takes the socket. Returns a key for
  // `removeWebSocketHandler`.
  using WebSocketHandler = std::function<bool(QWebSocket* socket)>;
  int addWebSocketHandler(WebSocketHandler handler);
  void removeWebSocketHandler(int key);

  // Every request received, in order of arrival.
  const std::vector<FakeCloudRequest>& requests() const { return requests_; }
  std::vector<FakeCloudRequest> requests(const QString& route) const;
  void clearRequests() { requests_.clear(); }

  // Replies held by a script step, waiting for `releaseHeld`.
  int heldCount() const { return static_cast<int>(held_.size()); }
  // Writes the held replies, oldest first (those whose client went away are dropped).
  void releaseHeld();

 private:
  struct Held {
    QPointer<QTcpSocket> socket;
    FakeCloudReply reply;
    std::uint64_t sequence = 0;
  };

  void serve(const QString& route, const QString& argument, const QHttpServerRequest& request, QTcpSocket* socket,
             const Handler& handler);
  // Writes the reply of request `sequence` unless its client has gone.
  void answer(const QPointer<QTcpSocket>& socket, const FakeCloudReply& reply, std::uint64_t sequence);

  FakeCloudState state_;
  FakeCloudScript script_;
  std::unique_ptr<QHttpServer> http_;
  FakeCloudGate* gate_ = nullptr;  // owned by `http_`
  std::vector<FakeCloudRequest> requests_;
  std::vector<Held> held_;
  std::set<std::uint64_t> pending_;  // requests not answered yet
  std::uint64_t lastSequence_ = 0;
  std::vector<std::pair<int, WebSocketHandler>> webSocketHandlers_;
  int lastWebSocketHandlerKey_ = 0;
};

}  // namespace vesk::fakecloud
