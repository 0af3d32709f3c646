/*
 * Runs the presence WebSocket of the fake service, keeping at most one current connection per
 * device. A request head first passes filterHead, which refuses it with a status or lets it
 * through to the HTTP route; the upgraded socket then reaches accept, which finds its device again
 * from the bearer token. From there open_ leads from a device to its current socket, records_ from
 * a socket to its log, and connections_ keeps the logs after the sockets are gone. Everything sent
 * or closed on request goes through openSocket, so without a connected socket it reports false and
 * queues nothing.
 */
#include "tools/fake-cloud/FakePresenceService.h"

#include <QHttpServer>
#include <QJsonDocument>
#include <QList>
#include <QUrl>
#include <QWebSocketProtocol>

#include "tools/fake-cloud/FakeCloudServer.h"

namespace vesk::fakecloud {
namespace {

constexpr char kPath[] = "/v1/presence/ws";

// Builds the whole HTTP response by hand, since the refusal happens before any WebSocket exists.
// The length is taken from the body's bytes: {"error":"unauthorized"} gives content-length 24.
QByteArray refusal(int status, const char* error) {
  const QByteArray body = QJsonDocument(QJsonObject{{"error", error}}).toJson(QJsonDocument::Compact);
  return "HTTP/1.1 " + QByteArray::number(status) + " Refused\r\ncontent-type: application/json\r\ncontent-length: " +
         QByteArray::number(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
}

// The scheme is matched with its exact case and one space: "Bearer abc" gives "abc", "bearer abc"
// gives none.
std::optional<QString> bearer(const QByteArray& value) {
  if (!value.startsWith("Bearer ")) return std::nullopt;
  return QString::fromUtf8(value.mid(7).trimmed());
}

// The value of the first header named `name` (any letter case) in a raw request head.
std::optional<QByteArray> headerOf(const QList<QByteArray>& lines, const QByteArray& name) {
  // Index 0 is the request line, so headers start at 1.
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
      // Cuts at the first colon only, so a value may contain colons itself.
      return line.mid(colon + 1).trimmed();
    }
  }
  return std::nullopt;
}

}  // namespace

FakePresenceService::FakePresenceService(FakeCloudServer& server)
    : server_(server), context_(std::make_unique<QObject>()) {
  filterKey_ = server_.gate().addHeadFilter([this](const QByteArray& head) { return filterHead(head); });
  // Qt HttpServer hands over an upgrade only when a route matches its path. The route stays silent
  // for an upgrade and answers a plain GET with 426.
  server_.http().route(kPath, QHttpServerRequest::Method::Get,
                       [](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                         if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) != 0) {
                           responder.write(QHttpServerResponder::StatusCode::UpgradeRequired);
                         }
                       });
  handlerKey_ = server_.addWebSocketHandler([this](QWebSocket* socket) { return accept(socket); });
}

// The filter and the handler capture this object, so both are withdrawn before its members go.
FakePresenceService::~FakePresenceService() {
  server_.gate().removeHeadFilter(filterKey_);
  server_.removeWebSocketHandler(handlerKey_);
  for (const QPointer<QWebSocket>& socket : std::as_const(open_)) {
    if (socket) {
      // Cutting every signal first keeps abort() from running the disconnected handler, which
      // would erase from open_ during this loop. It also cuts the deleteLater connection, hence
      // the explicit call below.
      QObject::disconnect(socket, nullptr, nullptr, nullptr);
      socket->abort();
      socket->deleteLater();
    }
  }
}

// Returns nothing to let a request pass, or the refusal to answer with. A request line such as
// "GET /v1/presence/ws HTTP/1.1" must split into three parts, and other paths pass uncounted.
std::optional<QByteArray> FakePresenceService::filterHead(const QByteArray& head) {
  const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
  if (lines.isEmpty()) return std::nullopt;
  const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
  if (requestLine.size() != 3) return std::nullopt;
  if (QUrl(QString::fromLatin1(requestLine[1])).path() != kPath) return std::nullopt;

  ++upgradeRequests_;
  // A scripted status is used up before the token is looked at, so it applies even to a request
  // with a valid token.
  if (!refusals_.empty()) {
    const int status = refusals_.front();
    refusals_.pop_front();
    return refusal(status, "scripted_refusal");
  }
  const std::optional<QByteArray> authorization = headerOf(lines, "authorization");
  const std::optional<QString> token = authorization ? bearer(*authorization) : std::nullopt;
  if (!token || !server_.state().deviceForAccessToken(*token)) return refusal(401, "unauthorized");
  return std::nullopt;
}

// False leaves a socket of another path untouched; true means it was taken, even if only to be
// closed as unauthorized.
bool FakePresenceService::accept(QWebSocket* socket) {
  if (socket->requestUrl().path() != kPath) return false;
  // Connected before any early return, so a rejected socket is freed as well.
  QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
  const std::optional<QString> token = bearer(socket->request().rawHeader("authorization"));
  const std::optional<QString> device = token ? server_.state().deviceForAccessToken(*token) : std::nullopt;
  if (!device) {
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, "unauthorized");
    return true;
  }
  // Must run before open_ is overwritten below, as the old socket is found through it.
  if (QWebSocket* previous = openSocket(*device)) closeFromService(previous, 4001, "replaced");

  auto record = std::make_shared<Connection>();
  record->deviceID = *device;
  if (socket->request().hasRawHeader("X-Vesk-Connection-Check")) {
    record->connectionCheckHeader = socket->request().rawHeader("X-Vesk-Connection-Check");
  }
  connections_.push_back(record);
  records_.insert(socket, record);
  open_.insert(*device, socket);

  // Skipped when the service began the close, because the code would then be the service's own.
  QObject::connect(socket, &QWebSocket::aboutToClose, socket, [socket, record] {
    if (!record->closedByService && !record->closed) record->clientCloseCode = static_cast<int>(socket->closeCode());
  });
  QObject::connect(socket, &QWebSocket::disconnected, context_.get(), [this, socket, record] {
    record->closed = true;
    records_.remove(socket);
    // A replaced socket may disconnect after its successor was stored; comparing the sockets keeps
    // the newer entry.
    auto it = open_.find(record->deviceID);
    if (it != open_.end() && it.value() == socket) open_.erase(it);
  });
  QObject::connect(socket, &QWebSocket::textMessageReceived, context_.get(),
                   [record](const QString& text) { record->receivedTexts.push_back(text); });
  // Sent last, once the maps and handlers are in place for whatever the client answers.
  if (sendsReady_) socket->sendTextMessage(R"({"type":"presence_ready"})");
  return true;
}

QWebSocket* FakePresenceService::openSocket(const QString& deviceID) const {
  // An unknown device yields a null pointer, as does a socket already deleted, because the map
  // holds QPointers.
  QWebSocket* socket = open_.value(deviceID);
  if (!socket || socket->state() != QAbstractSocket::ConnectedState) return nullptr;
  return socket;
}

bool FakePresenceService::isOpen(const QString& deviceID) const { return openSocket(deviceID) != nullptr; }

bool FakePresenceService::sendInvitation(const QString& deviceID, const QString& sessionID,
                                         const std::optional<QString>& ipadDeviceID,
                                         const std::optional<QString>& purpose, std::optional<std::int64_t> expiresAt) {
  QJsonObject event{{"type", "session_invitation"}, {"sessionID", sessionID}};
  if (ipadDeviceID) event.insert("ipadDeviceID", *ipadDeviceID);
  if (purpose) event.insert("purpose", *purpose);
  // The cast picks the qint64 constructor of QJsonValue; where std::int64_t is a different type,
  // the call would be ambiguous.
  if (expiresAt) event.insert("expiresAt", static_cast<qint64>(*expiresAt));
  return injectText(deviceID, QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
}

bool FakePresenceService::injectText(const QString& deviceID, const QString& text) {
  QWebSocket* socket = openSocket(deviceID);
  if (!socket) return false;
  socket->sendTextMessage(text);
  return true;
}

bool FakePresenceService::injectBinary(const QString& deviceID, const QByteArray& bytes) {
  QWebSocket* socket = openSocket(deviceID);
  if (!socket) return false;
  socket->sendBinaryMessage(bytes);
  return true;
}

// True means the close was started, not that the client has finished it.
bool FakePresenceService::close(const QString& deviceID, int closeCode) {
  QWebSocket* socket = openSocket(deviceID);
  if (!socket) return false;
  closeFromService(socket, closeCode, "closed by the service");
  return true;
}

void FakePresenceService::closeFromService(QWebSocket* socket, int closeCode, const QString& reason) {
  // Marked before close(), which emits aboutToClose; otherwise that handler would log this code as
  // the client's.
  if (auto record = records_.value(socket)) record->closedByService = true;
  socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode), reason);
}

}  // namespace vesk::fakecloud
