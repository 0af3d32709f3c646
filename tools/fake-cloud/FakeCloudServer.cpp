/*
 * Runs an HTTP service on one event loop and writes the responses by hand on the client's socket.
 * A matched request goes through serve, which logs it, takes the route's next script step, gets a
 * reply from that step or from the route's handler, and answers at once, after a delay, or when
 * releaseHeld is called. The sequence number given on arrival ties together the log entry, the
 * pending set and a held reply. Whichever comes first, the answer or the disconnect, removes the
 * number from the pending set, so the other does nothing.
 */
#include "tools/fake-cloud/FakeCloudServer.h"

#include <QHostAddress>
#include <QHttpServerResponder>
#include <QTimer>
#include <QWebSocketProtocol>

#include <algorithm>

#include "tools/fake-cloud/FakeCloudRoutes.h"

namespace vesk::fakecloud {
namespace {

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

QHttpServerRequest::Methods methodFromText(const QString& method) {
  if (method == "GET") return QHttpServerRequest::Method::Get;
  if (method == "POST") return QHttpServerRequest::Method::Post;
  if (method == "PUT") return QHttpServerRequest::Method::Put;
  if (method == "DELETE") return QHttpServerRequest::Method::Delete;
  return QHttpServerRequest::Method::Unknown;
}

QString methodText(const QHttpServerRequest& request) {
  switch (request.method()) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    default: return "OTHER";
  }
}

}  // namespace

FakeCloudServer::FakeCloudServer(FakeCloudState::Clock clock)
    : state_(std::move(clock)), http_(std::make_unique<QHttpServer>()) {
  // The gate is the context object of the connection below and of the connections and timers made
  // in serve, so it must exist before them, and their callbacks stop once it is destroyed.
  gate_ = new FakeCloudGate(http_.get());
  registerConfigRoutes(*this);
  registerAuthRoutes(*this);
  registerPairingRoutes(*this);
  registerTurnRoutes(*this);
  registerTelemetryRoutes(*this);
  QObject::connect(http_.get(), &QHttpServer::newWebSocketConnection, gate_, [this] {
    while (http_->hasPendingWebSocketConnections()) {
      QWebSocket* socket = http_->nextPendingWebSocketConnection().release();
      // Offering the socket from a copy lets a handler add or remove handlers while the loop runs.
      // The socket was released from its smart pointer above, so a handler that returns true
      // becomes responsible for it.
      const auto handlers = webSocketHandlers_;
      const bool taken = std::any_of(handlers.begin(), handlers.end(),
                                     [socket](const auto& entry) { return entry.second(socket); });
      if (!taken) {
        // With no taker the socket has to delete itself. Connecting before the close ensures that
        // the signal is not missed.
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, "no such endpoint");
      }
    }
  });
}

int FakeCloudServer::addWebSocketHandler(WebSocketHandler handler) {
  // Keys count up from 1 and are not reused, so removing an old key cannot hit a handler added
  // later.
  webSocketHandlers_.push_back({++lastWebSocketHandlerKey_, std::move(handler)});
  return lastWebSocketHandlerKey_;
}

void FakeCloudServer::removeWebSocketHandler(int key) {
  std::erase_if(webSocketHandlers_, [key](const auto& entry) { return entry.first == key; });
}

FakeCloudServer::~FakeCloudServer() = default;

bool FakeCloudServer::listen(quint16 port) {
  // The port is taken first, so a failure leaves the HTTP server unbound.
  if (!gate_->listen(QHostAddress::LocalHost, port)) return false;
  http_->bind(gate_);
  return true;
}

quint16 FakeCloudServer::port() const { return gate_->serverPort(); }

QString FakeCloudServer::baseURL() const { return QString("http://localhost:%1").arg(port()); }

void FakeCloudServer::addRoute(const QString& method, const QString& pattern, Handler handler) {
  const QString route = method + " " + pattern;
  // Qt checks a route callback's parameters against the placeholders in the pattern, so the two
  // forms need separate lambdas. The route name keeps the placeholder, so requests with different
  // arguments share one script queue and one name in the log.
  if (pattern.contains("<arg>")) {
    http_->route(pattern, methodFromText(method),
                 [this, route, handler](const QString& argument, const QHttpServerRequest& request,
                                        QHttpServerResponder&& responder) {
                   serve(route, argument, request, responder.socket(), handler);
                 });
  } else {
    http_->route(pattern, methodFromText(method),
                 [this, route, handler](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                   serve(route, QString(), request, responder.socket(), handler);
                 });
  }
}

std::vector<FakeCloudRequest> FakeCloudServer::requests(const QString& route) const {
  std::vector<FakeCloudRequest> out;
  for (const auto& request : requests_) {
    if (request.route == route) out.push_back(request);
  }
  return out;
}

void FakeCloudServer::serve(const QString& route, const QString& argument, const QHttpServerRequest& request,
                            QTcpSocket* socket, const Handler& handler) {
  FakeCloudRequest received;
  received.sequence = ++lastSequence_;
  received.route = route;
  received.method = methodText(request);
  received.path = request.url().path(QUrl::FullyEncoded);
  received.argument = argument;
  received.headers = request.headers();
  received.body = request.body();
  requests_.push_back(received);

  FakeCloudScript::Step step;
  (void)script_.take(route, step);  // an empty step when nothing is queued
  // The handler runs now even if the reply is to be held or delayed, so its changes to the state
  // happen on arrival. A scripted reply skips the handler and therefore those changes too.
  const FakeCloudReply reply = step.reply ? *step.reply : handler(received);
  const QPointer<QTcpSocket> guarded(socket);
  const std::uint64_t sequence = received.sequence;
  pending_.insert(sequence);
  // One connection can carry several requests, and each adds its own callback here. A request
  // already answered is no longer pending, so a later disconnect does not mark it.
  QObject::connect(socket, &QTcpSocket::disconnected, gate_, [this, sequence] {
    if (!pending_.erase(sequence)) return;
    for (auto& entry : requests_) {
      if (entry.sequence == sequence) entry.closedBeforeReply = true;
    }
  });

  if (step.hold) {
    held_.push_back({guarded, reply, sequence});
  } else if (step.delay.count() > 0) {
    QTimer::singleShot(step.delay, gate_, [this, guarded, reply, sequence] { answer(guarded, reply, sequence); });
  } else {
    answer(guarded, reply, sequence);
  }
}

void FakeCloudServer::releaseHeld() {
  // The list is emptied before anything is written, so heldCount is already 0 while the replies go
  // out.
  std::vector<Held> held = std::move(held_);
  held_.clear();
  for (const Held& entry : held) answer(entry.socket, entry.reply, entry.sequence);
}

void FakeCloudServer::answer(const QPointer<QTcpSocket>& socket, const FakeCloudReply& reply, std::uint64_t sequence) {
  if (!pending_.erase(sequence)) return;  // the client went away first
  if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
  QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  // HTTP allows no body on 1xx, 204 and 304 responses. The others get a content-length even when
  // the body is empty, so that a client on a kept-open connection knows where the response ends:
  // an empty 200 sends a length of 0.
  const bool mayHaveBody = reply.status >= 200 && reply.status != 204 && reply.status != 304;
  if (mayHaveBody) {
    if (!reply.body.isEmpty()) head += "content-type: application/json\r\n";
    head += "content-length: " + QByteArray::number(reply.body.size()) + "\r\n";
  }
  head += "\r\n";
  socket->write(head);
  if (mayHaveBody) socket->write(reply.body);
}

}  // namespace vesk::fakecloud
