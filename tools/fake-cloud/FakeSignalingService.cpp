/*
 * Relays text frames between the host and the tablet of a session and logs what each connection
 * did. A session must be added before its devices connect: filterHead checks the token, the
 * session and the membership on the raw request head, and accept then puts the upgraded socket
 * into the slot of its role. A text frame goes straight to the other slot's socket, or waits in
 * that slot's queue until accept fills it. The sessions own the slots and queues, while the
 * connection logs are shared with the signal handlers and outlive their sockets.
 */
#include "tools/fake-cloud/FakeSignalingService.h"

#include <QHttpServer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>
#include <QWebSocketProtocol>

#include "tools/fake-cloud/FakeCloudServer.h"

namespace vesk::fakecloud {
namespace {

// A scripted refusal may use any status, so one without a phrase here, such as 418, still gets a
// complete status line.
const char* reasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Refused";
  }
}

// Written out as raw HTTP because it answers before the upgrade. The length counts the body's
// bytes: {"error":"forbidden"} gives 21.
QByteArray refusal(int status, const char* error) {
  const QByteArray body = QJsonDocument(QJsonObject{{"error", error}}).toJson(QJsonDocument::Compact);
  return "HTTP/1.1 " + QByteArray::number(status) + " " + reasonPhrase(status) +
         "\r\ncontent-type: application/json\r\ncontent-length: " + QByteArray::number(body.size()) +
         "\r\nconnection: close\r\n\r\n" + body;
}

// The session identifier of a signaling path, or none for any other path.
std::optional<QString> sessionOfPath(const QString& path) {
  // The identifier is exactly one non-empty path segment: "/v1/sessions/A1/ws" gives "A1", while
  // "/v1/sessions//ws" and "/v1/sessions/A1/ws/" give none.
  static const QRegularExpression kPath("^/v1/sessions/([^/]+)/ws$");
  const QRegularExpressionMatch match = kPath.match(path);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

// Seven characters are cut for the scheme and its space, so "Bearer t1" gives "t1"; another scheme
// or letter case gives none.
std::optional<QString> bearer(const QByteArray& value) {
  if (!value.startsWith("Bearer ")) return std::nullopt;
  return QString::fromUtf8(value.mid(7).trimmed());
}

}  // namespace

FakeSignalingService::FakeSignalingService(FakeCloudServer& server)
    : server_(server), context_(std::make_unique<QObject>()) {
  server_.gate().setHeadFilter([this](const QByteArray& head) { return filterHead(head); });
  // Qt HttpServer hands an upgrade over only when a route matches its path; the route itself
  // writes nothing for an upgrade (the gate has refused every unwanted one already).
  server_.http().route("/v1/sessions/<arg>/ws", QHttpServerRequest::Method::Get,
                       [](const QString&, const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                         // A plain GET that passed the filter is told to upgrade with 426.
                         if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) != 0) {
                           responder.write(QHttpServerResponder::StatusCode::UpgradeRequired);
                         }
                       });
  // Qualification runs close the host's signaling as a service restart would (code 1012), so the
  // host must reconnect on its own. Answers how many connections were closed.
  server_.addRoute("POST", "/v1/test/signaling/close-host", [this](const FakeCloudRequest&) {
    // The sockets are collected before closing any, because a disconnect removes its entry from
    // records_ and would upset the iteration.
    QList<QWebSocket*> open;
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      if (it.value()->role == Role::host && it.key()->state() == QAbstractSocket::ConnectedState) open.append(it.key());
    }
    for (QWebSocket* socket : open) closeFromService(socket, 1012, "service restart");
    return FakeCloudReply::json(200, QJsonObject{{"closed", static_cast<int>(open.size())}});
  });
  // False for a path without a session identifier leaves the socket alone, so accept only sees
  // signaling paths.
  webSocketHandlerKey_ = server_.addWebSocketHandler([this](QWebSocket* socket) {
    if (!sessionOfPath(socket->requestUrl().path())) return false;
    accept(socket);
    return true;
  });
}

FakeSignalingService::~FakeSignalingService() {
  // The filter and the socket handler call into this object, so they are removed before its
  // sockets are dropped.
  server_.gate().setHeadFilter({});
  server_.removeWebSocketHandler(webSocketHandlerKey_);
  for (auto& session : sessions_) {
    for (auto& peer : session.peers) {
      if (peer) {
        // With its signals cut, abort() cannot call back into an object being destroyed. That also
        // ends the automatic deleteLater, so it is called by hand.
        QObject::disconnect(peer, nullptr, nullptr, nullptr);
        peer->abort();
        peer->deleteLater();
      }
    }
  }
}

// Adding a known identifier again replaces its whole entry: the ended mark, both slots and the
// held frames start afresh.
void FakeSignalingService::addSession(const QString& sessionID, const QString& hostDeviceID,
                                      const QString& padDeviceID) {
  Session session;
  session.hostDeviceID = hostDeviceID;
  session.padDeviceID = padDeviceID;
  sessions_.insert(sessionID, session);
}

// The entry stays in the map, marked as ended, so that later upgrades get 410 rather than the 404
// of an unknown session. An unknown identifier is ignored.
void FakeSignalingService::endSession(const QString& sessionID) {
  auto it = sessions_.find(sessionID);
  if (it == sessions_.end()) return;
  it->ended = true;
  for (auto& peer : it->peers) {
    if (peer) closeFromService(peer, 4000, "expired");
  }
}

// Nothing means the request may go on; bytes are the refusal to send in its place.
std::optional<QByteArray> FakeSignalingService::filterHead(const QByteArray& head) {
  const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
  if (lines.isEmpty()) return std::nullopt;
  const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
  if (requestLine.size() != 3) return std::nullopt;
  const QUrl target(QString::fromLatin1(requestLine[1]));
  const std::optional<QString> sessionID = sessionOfPath(target.path());
  if (!sessionID) return std::nullopt;  // not ours: the HTTP server answers it

  ++upgradeRequests_;
  // Scripted refusals come before every other check and are used up one per request: after 503 and
  // 429 are queued, the third request is judged normally.
  if (!refusals_.empty()) {
    const int status = refusals_.front();
    refusals_.pop_front();
    return refusal(status, "scripted_refusal");
  }
  std::optional<QString> token;
  // Starts after the request line. The loop runs to the end, so the last authorization header
  // counts.
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().compare("authorization", Qt::CaseInsensitive) == 0) {
      token = bearer(line.mid(colon + 1).trimmed());
    }
  }
  const std::optional<QString> device = token ? server_.state().deviceForAccessToken(*token) : std::nullopt;
  if (!device) return refusal(401, "unauthorized");
  // The order decides which error is seen: an unknown session gives 404 to any signed-in device,
  // and a device outside an ended session gets 403, not 410.
  auto session = sessions_.constFind(*sessionID);
  if (session == sessions_.constEnd()) return refusal(404, "session_not_found");
  if (*device != session->hostDeviceID && *device != session->padDeviceID) return refusal(403, "forbidden");
  if (session->ended) return refusal(410, "session_ended");
  return std::nullopt;
}

// Works out the session and device once more from the socket's own request, because the filter
// passes on only its verdict.
void FakeSignalingService::accept(QWebSocket* socket) {
  // Comes first so that a socket turned away just below is also deleted once it disconnects.
  QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
  const std::optional<QString> sessionID = sessionOfPath(socket->requestUrl().path());
  const std::optional<QString> token = bearer(socket->request().rawHeader("authorization"));
  const std::optional<QString> device = token ? server_.state().deviceForAccessToken(*token) : std::nullopt;
  auto session = sessionID ? sessions_.find(*sessionID) : sessions_.end();
  if (!device || session == sessions_.end()) {
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, "not a signaling connection");
    return;
  }
  // The filter admitted just the two devices of the session, so one that is not the host is the
  // tablet. The role's number, 0 or 1, is the index into peers and held.
  const Role role = *device == session->hostDeviceID ? Role::host : Role::pad;
  const auto slot = static_cast<std::size_t>(role);

  // The old socket is closed while the slot still points to it; the new one then takes over.
  if (QWebSocket* previous = session->peers[slot]) {
    closeFromService(previous, 4001, "replaced");
  }
  session->peers[slot] = socket;

  auto record = std::make_shared<Connection>();
  record->sessionID = *sessionID;
  record->role = role;
  // This list keeps the log for good, whereas the entry in records_ goes when the socket
  // disconnects.
  connections_.push_back(record);
  records_.insert(socket, record);

  // The text handler keeps the identifier and looks the session up for each frame, since an
  // iterator into the hash could become invalid when sessions are added.
  const QString id = *sessionID;
  // The close code of a close frame from the client; a connection dropped without one is only
  // seen as disconnected.
  QObject::connect(socket, &QWebSocket::aboutToClose, socket, [socket, record] {
    if (!record->closedByService && !record->closed) record->clientCloseCode = static_cast<int>(socket->closeCode());
  });
  // The context object is the receiver, so destroying it with the service cuts these handlers from
  // any socket still closing.
  QObject::connect(socket, &QWebSocket::disconnected, context_.get(), [this, socket, record] {
    record->closed = true;
    records_.remove(socket);
  });
  QObject::connect(socket, &QWebSocket::textMessageReceived, context_.get(),
                   [this, id, role, record](const QString& text) {
                     // Logged before the lookup, so a frame counts as received whether it is
                     // relayed, held or has no session.
                     record->receivedTexts.push_back(text);
                     auto it = sessions_.find(id);
                     if (it == sessions_.end()) return;
                     const auto to = static_cast<std::size_t>(other(role));
                     // The slot is a QPointer and turns null once its socket is deleted; from then
                     // on frames are held again.
                     if (QWebSocket* peer = it->peers[to]) {
                       peer->sendTextMessage(text);
                     } else {
                       it->held[to].push_back(text);
                     }
                   });
  // Binary frames are counted but not passed to the other peer.
  QObject::connect(socket, &QWebSocket::binaryMessageReceived, context_.get(),
                   [record](const QByteArray&) { ++record->receivedBinaryCount; });

  // Delivers what waited for this role, oldest first. If the tablet sent two frames before the
  // host came, held[0] has both; the host gets them here and the queue is left empty. The explicit
  // clear is needed because a moved-from deque has no guaranteed content.
  std::deque<QString> held = std::move(session->held[slot]);
  session->held[slot].clear();
  for (const QString& text : held) socket->sendTextMessage(text);
}

// Null for an unknown session, an empty slot or a socket that is no longer connected, which is
// what makes the callers below return false.
QWebSocket* FakeSignalingService::openPeer(const QString& sessionID, Role role) const {
  auto it = sessions_.constFind(sessionID);
  if (it == sessions_.constEnd()) return nullptr;
  QWebSocket* peer = it->peers[static_cast<std::size_t>(role)];
  if (!peer || peer->state() != QAbstractSocket::ConnectedState) return nullptr;
  return peer;
}

bool FakeSignalingService::isOpen(const QString& sessionID, Role role) const { return openPeer(sessionID, role); }

// True says that closing has begun; the log's closed flag follows only with the disconnected
// signal.
bool FakeSignalingService::close(const QString& sessionID, Role role, int closeCode) {
  QWebSocket* peer = openPeer(sessionID, role);
  if (!peer) return false;
  closeFromService(peer, closeCode, "closed by the service");
  return true;
}

void FakeSignalingService::closeFromService(QWebSocket* socket, int closeCode, const QString& reason) {
  // Must precede close(): aboutToClose is emitted from it, and its handler takes an unmarked close
  // for the client's.
  if (auto record = records_.value(socket)) record->closedByService = true;
  socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode), reason);
}

// Goes out at once and unchecked, so malformed JSON can be sent too; it is neither held for an
// absent peer nor logged.
bool FakeSignalingService::injectText(const QString& sessionID, Role role, const QString& text) {
  QWebSocket* peer = openPeer(sessionID, role);
  if (!peer) return false;
  peer->sendTextMessage(text);
  return true;
}

bool FakeSignalingService::injectBinary(const QString& sessionID, Role role, const QByteArray& bytes) {
  QWebSocket* peer = openPeer(sessionID, role);
  if (!peer) return false;
  peer->sendBinaryMessage(bytes);
  return true;
}

}  // namespace vesk::fakecloud
