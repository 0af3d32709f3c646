#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/qt/tests/QtTestSupport.h"

namespace vesk::platform::http::testing {

// An HTTP server on 127.0.0.1 for tests, one request per connection, answering by path: a fixed
// body, or a generated one that is written only as fast as the client takes it (so that a body
// of gigabytes costs the test no memory), optionally one byte per interval. It records what was
// asked and how much of each generated body reached the client's socket before it went away.
class LocalHttpServer {
 public:
  struct Route {
    int status = 200;
    std::string body;
    // When positive: the body is this many bytes of a fixed pattern instead of `body`.
    std::uint64_t generatedBytes = 0;
    // The Content-Length sent; the body's real size when absent.
    std::optional<std::uint64_t> declaredLength;
    // When positive: one byte of the body per interval.
    std::chrono::milliseconds trickle{0};
  };

  // What happened to the last answer of a path.
  struct Delivery {
    std::uint64_t bodyBytesWritten = 0;  // handed to the socket, counted as the kernel took them
    bool clientClosed = false;           // the client closed the connection before the body ended
    bool finished = false;               // the whole body was written
  };

  LocalHttpServer() {
    qt::testing::application();
    listening_ = server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  bool listening() const { return listening_; }
  std::string url(const std::string& path) const {
    return "http://localhost:" + std::to_string(server_.serverPort()) + path;
  }
  void serve(const std::string& path, std::string body, int status = 200) {
    Route route;
    route.status = status;
    route.body = std::move(body);
    routes_[path] = std::move(route);
  }
  void serve(const std::string& path, Route route) { routes_[path] = std::move(route); }
  const std::vector<std::string>& requested() const { return requested_; }
  Delivery delivery(const std::string& path) const {
    const auto found = deliveries_.find(path);
    return found == deliveries_.end() ? Delivery{} : *found->second;
  }

  // The byte at `index` of every generated body.
  static char patternByte(std::uint64_t index) { return static_cast<char>('a' + index % 26); }

 private:
  struct Answer {
    QTcpSocket* socket;
    std::shared_ptr<Delivery> delivery;
    std::uint64_t total = 0;
    std::uint64_t queued = 0;  // body bytes given to the socket so far
    std::uint64_t headerBytes = 0;
    std::uint64_t socketBytes = 0;  // everything the socket wrote out
  };

  void answer(QTcpSocket* socket) {
    buffers_[socket] += socket->readAll().toStdString();
    const std::string& buffer = buffers_[socket];
    if (buffer.find("\r\n\r\n") == std::string::npos) return;
    std::istringstream line(buffer);
    std::string method, path;
    line >> method >> path;
    buffers_.erase(socket);
    requested_.push_back(path);
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    const auto found = routes_.find(path);
    Route route = found == routes_.end() ? Route{404, "not found", 0, std::nullopt, {}} : found->second;
    auto state = std::make_shared<Answer>();
    state->socket = socket;
    state->delivery = std::make_shared<Delivery>();
    deliveries_[path] = state->delivery;
    state->total = route.generatedBytes > 0 ? route.generatedBytes : route.body.size();
    const std::string head = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nContent-Length: " +
                             std::to_string(route.declaredLength.value_or(state->total)) + "\r\nConnection: close\r\n\r\n";
    state->headerBytes = head.size();
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [state](qint64 written) {
      state->socketBytes += static_cast<std::uint64_t>(written);
      state->delivery->bodyBytesWritten =
          state->socketBytes > state->headerBytes ? state->socketBytes - state->headerBytes : 0;
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [state] {
      if (state->delivery->bodyBytesWritten < state->total) state->delivery->clientClosed = true;
    });
    socket->write(QByteArray::fromStdString(head));
    if (route.trickle.count() > 0) {
      auto* timer = new QTimer(socket);
      QObject::connect(timer, &QTimer::timeout, socket, [state, timer, route] {
        if (state->queued >= state->total) {
          timer->stop();
          state->delivery->finished = true;
          state->socket->disconnectFromHost();
          return;
        }
        state->socket->write(QByteArray(1, piece(route, state->queued, 1)[0]));
        ++state->queued;
      });
      timer->start(route.trickle);
      return;
    }
    // Writes the body as the socket drains, never more than a little ahead of the client.
    auto pump = [state, route] {
      constexpr std::uint64_t kAhead = 256 * 1024;
      constexpr std::uint64_t kPiece = 64 * 1024;
      while (state->queued < state->total && static_cast<std::uint64_t>(state->socket->bytesToWrite()) < kAhead) {
        const std::uint64_t size = std::min(kPiece, state->total - state->queued);
        state->socket->write(piece(route, state->queued, size));
        state->queued += size;
      }
      if (state->queued >= state->total && state->socket->bytesToWrite() == 0 && !state->delivery->finished) {
        state->delivery->finished = true;
        state->socket->disconnectFromHost();
      }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    pump();
  }

  static QByteArray piece(const Route& route, std::uint64_t from, std::uint64_t size) {
    if (route.generatedBytes == 0) {
      return QByteArray::fromStdString(route.body.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(size)));
    }
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    for (std::uint64_t i = 0; i < size; ++i) bytes[static_cast<qsizetype>(i)] = patternByte(from + i);
    return bytes;
  }

  QTcpServer server_;
  bool listening_ = false;
  std::map<std::string, Route> routes_;
  std::map<QTcpSocket*, std::string> buffers_;
  std::map<std::string, std::shared_ptr<Delivery>> deliveries_;
  std::vector<std::string> requested_;
};

}  // namespace vesk::platform::http::testing
