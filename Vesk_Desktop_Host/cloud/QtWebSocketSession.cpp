#include "Vesk_Desktop_Host/cloud/QtWebSocketSession.h"

#include <QAbstractSocket>
#include <QAuthenticator>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketProtocol>

#include <deque>
#include <string>
#include <utility>

#include "core/runtime/Logger.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/http/ProxyEnvironment.h"
#include "platform/http/ProxyFailure.h"

namespace vesk::host {
namespace {

using session::WebSocketFailure;
using session::WebSocketMessage;
using session::WebSocketReceiveCompletion;
using session::WebSocketRequest;
using session::WebSocketSendCompletion;

const runtime::Logger& log() {
  static const runtime::Logger logger("WebSocket");
  return logger;
}

// How long a connection closed with a close frame may take to finish its closing handshake
// before it is dropped.
constexpr int kClosingGraceMs = 5000;

// The socket takes at most this much from the network at a time, so that what one read can make
// it queue to send (automatic pongs) stays bounded between two checks of the outgoing queue. The
// socket reads a frame's payload only once all of it is buffered: room for the largest frame
// accepted and its header.
constexpr qint64 kReadBufferBytes = QtWebSocketSession::kMaximumIncomingMessageSize + 64;

// How often the queues are looked at besides after each read and each send.
constexpr int kQueueCheckMs = 100;

// Only the scheme and the host: the path holds a session identifier, the query may hold more.
std::string describeURL(const QUrl& url) { return (url.scheme() + "://" + url.host()).toStdString(); }

class QtWebSocketTask final : public session::WebSocketTask {
 public:
  explicit QtWebSocketTask(WebSocketRequest request) : request_(std::move(request)) {}

  ~QtWebSocketTask() override {
    // A task let go while still open ends the connection the way a dropped client does.
    if (socket_) release(std::nullopt);
  }

  void resume() override {
    thread_.check();
    if (started_) return;
    started_ = true;
    const QUrl url(QString::fromStdString(request_.url));
    const bool plainAllowed = url.scheme() == "ws" && url.host() == "localhost";
    if (!url.isValid() || !(url.scheme() == "wss" || plainAllowed)) {
      end(WebSocketFailure{WebSocketFailure::Kind::connectionFailed, "refused URL " + describeURL(url)});
      return;
    }
    std::string unusableVariable;
    const std::optional<QNetworkProxy> proxy = platform::http::networkProxyFor(url, &unusableVariable);
    if (!proxy) {
      end(WebSocketFailure{WebSocketFailure::Kind::connectionFailed,
                           "the proxy named by " + unusableVariable + " is not an http or socks5 proxy URL"});
      return;
    }
    socket_ = std::make_unique<QWebSocket>();
    socket_->setProxy(*proxy);
    socket_->setMaxAllowedIncomingMessageSize(static_cast<quint64>(QtWebSocketSession::kMaximumIncomingMessageSize));
    // A single frame is buffered whole before the message limit is checked; without its own
    // limit a frame that announces gigabytes is read until memory runs out.
    socket_->setMaxAllowedIncomingFrameSize(static_cast<quint64>(QtWebSocketSession::kMaximumIncomingMessageSize));
    socket_->setReadBufferSize(kReadBufferBytes);
    QWebSocket* socket = socket_.get();
    QObject::connect(socket, &QWebSocket::connected, socket, [this] { onConnected(); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [this](const QString& text) { deliver(WebSocketMessage::makeText(text.toStdString())); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [this](const QByteArray& bytes) {
      deliver(WebSocketMessage::makeData(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                     [this](QAbstractSocket::SocketError error) { onError(error); });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [this] { onDisconnected(); });
    // A proxy that asks for credentials (those in the proxy variable, if any, were refused) may end
    // the connection with a plain close; this is then the one sign of why.
    QObject::connect(socket, &QWebSocket::proxyAuthenticationRequired, socket, [this] {
      if (!opened_ && !lastError_ && socket_) {
        const std::optional<platform::http::HttpError> failure = platform::http::proxyFailure(
            QAbstractSocket::ProxyAuthenticationRequiredError, socket_->proxy(), QString());
        lastError_ = WebSocketFailure{WebSocketFailure::Kind::connectionFailed, failure->description};
      }
    });

    QNetworkRequest networkRequest(url);
    for (const auto& [name, value] : request_.headers) {
      networkRequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    handshakeTimer_ = new QTimer(socket);
    handshakeTimer_->setSingleShot(true);
    QObject::connect(handshakeTimer_, &QTimer::timeout, socket, [this] {
      if (opened_ || !socket_) return;
      log().error("websocket_handshake_timed_out url=%{public}s", describeURL(socket_->requestUrl()).c_str());
      end(WebSocketFailure{WebSocketFailure::Kind::timedOut, "the opening handshake timed out"});
    });
    handshakeTimer_->setTimerType(Qt::PreciseTimer);
    handshakeTimer_->start(static_cast<int>(request_.timeout.count()));
    socket->open(networkRequest);
    // The connection's own socket reads for it: after each read, what the peer made it queue is
    // looked at before the next read.
    for (QAbstractSocket* transport : socket->findChildren<QAbstractSocket*>()) {
      transportWatches_.push_back(
          QObject::connect(transport, &QAbstractSocket::readyRead, socket, [this] { checkQueues(); }));
    }
    queueTimer_ = new QTimer(socket);
    QObject::connect(queueTimer_, &QTimer::timeout, socket, [this] { checkQueues(); });
    queueTimer_->start(kQueueCheckMs);
  }

  void send(std::string text, WebSocketSendCompletion completion) override {
    thread_.check();
    if (failure_) {
      completion(*failure_);
      return;
    }
    if (!opened_) {
      queuedSends_.emplace_back(std::move(text), std::move(completion));
      return;
    }
    write(text, completion);
  }

  void receive(WebSocketReceiveCompletion completion) override {
    thread_.check();
    if (!inbox_.empty()) {
      WebSocketMessage message = std::move(inbox_.front());
      inbox_.pop_front();
      inboxBytes_ -= message.text.size() + message.data.size();
      completion(std::move(message));
      return;
    }
    if (failure_) {
      completion(runtime::fail(*failure_));
      return;
    }
    receivers_.push_back(std::move(completion));
  }

  void cancel() override { release(std::nullopt); }
  void cancel(std::uint16_t closeCode) override { release(closeCode); }

  std::int64_t closeCode() const override { return closeCode_; }
  std::optional<std::int64_t> responseStatus() const override { return responseStatus_; }

 private:
  void onConnected() {
    opened_ = true;
    responseStatus_ = 101;
    if (handshakeTimer_) handshakeTimer_->stop();
    std::deque<std::pair<std::string, WebSocketSendCompletion>> queued = std::move(queuedSends_);
    queuedSends_.clear();
    for (auto& [text, completion] : queued) {
      if (failure_) {
        completion(*failure_);
      } else {
        write(text, completion);
      }
    }
  }

  void write(const std::string& text, const WebSocketSendCompletion& completion) {
    const qint64 written = socket_->sendTextMessage(QString::fromStdString(text));
    if (written < 0) {
      completion(WebSocketFailure{WebSocketFailure::Kind::other, "the frame could not be written"});
      return;
    }
    completion(std::nullopt);
    checkQueues();
  }

  // A peer that sends without reading (pings whose pongs it never takes, frames faster than they
  // are received) must not make this side hold more and more: past the bounds the connection ends
  // as a failed one, and the caller's reconnect rules apply.
  void checkQueues() {
    if (!socket_ || failure_) return;
    const qint64 queued = socket_->bytesToWrite();
    if (queued > QtWebSocketSession::kMaximumQueuedOutgoingBytes) {
      log().error("websocket_overwhelmed queued_bytes=%lld url=%{public}s", static_cast<long long>(queued),
                  describeURL(socket_->requestUrl()).c_str());
      end(WebSocketFailure{WebSocketFailure::Kind::other,
                           "the peer stopped reading: " + std::to_string(queued) + " bytes waited to be written"});
    }
  }

  void deliver(WebSocketMessage message) {
    if (failure_) return;
    if (!receivers_.empty()) {
      WebSocketReceiveCompletion completion = std::move(receivers_.front());
      receivers_.pop_front();
      completion(std::move(message));
      return;
    }
    const std::size_t size = message.text.size() + message.data.size();
    if (inbox_.size() >= QtWebSocketSession::kMaximumHeldMessages ||
        inboxBytes_ + size > static_cast<std::size_t>(QtWebSocketSession::kMaximumHeldMessageBytes)) {
      log().error("websocket_overwhelmed held_messages=%zu held_bytes=%zu", inbox_.size(), inboxBytes_);
      inbox_.clear();
      inboxBytes_ = 0;
      end(WebSocketFailure{WebSocketFailure::Kind::other, "more messages arrived than were received"});
      return;
    }
    inboxBytes_ += size;
    inbox_.push_back(std::move(message));
  }

  void onError(QAbstractSocket::SocketError error) {
    if (!socket_ || failure_) return;
    const QString text = socket_->errorString();
    if (!opened_ && error == QAbstractSocket::ConnectionRefusedError) {
      responseStatus_ = QtWebSocketSession::refusedUpgradeStatus(text.toStdString());
    }
    if (!opened_ && responseStatus_) {
      lastError_ = WebSocketFailure{WebSocketFailure::Kind::handshakeRefused,
                                    "the upgrade was answered with HTTP " + std::to_string(*responseStatus_)};
    } else if (!opened_ && lastError_) {
      // Already known (a proxy's demand for credentials).
    } else if (!opened_) {
      // The proxy's part is told as a request tells it ("the proxy ... refused or denied the
      // connection (Proxy denied connection)"), so presence and signaling name the same cause.
      const std::optional<platform::http::HttpError> proxy = platform::http::proxyFailure(error, socket_->proxy(), text);
      lastError_ = WebSocketFailure{WebSocketFailure::Kind::connectionFailed,
                                    proxy ? proxy->description : text.toStdString()};
    } else {
      lastError_ = WebSocketFailure{WebSocketFailure::Kind::closed, text.toStdString()};
    }
    log().error("websocket_error code=%d opened=%d status=%ld reason=%{public}s", static_cast<int>(error),
                opened_ ? 1 : 0, static_cast<long>(responseStatus_.value_or(0)), lastError_->description);
    // A failure before the connection opened may come without a disconnect.
    if (!opened_) end(*lastError_);
  }

  void onDisconnected() {
    if (!socket_ || failure_) return;
    if (!opened_ && !lastError_) {
      // Before the upgrade the socket may report the disconnect first and the error that says why
      // (a proxy's refusal, a name that does not resolve) only after it: the end waits for the
      // events already under way, so that the cause is not lost to a plain "closed".
      if (!settleTimer_) {
        settleTimer_ = new QTimer(socket_.get());
        settleTimer_->setSingleShot(true);
        QObject::connect(settleTimer_, &QTimer::timeout, socket_.get(), [this] { finishDisconnect(); });
        settleTimer_->start(0);
      }
      return;
    }
    finishDisconnect();
  }

  void finishDisconnect() {
    if (!socket_ || failure_) return;
    // Only an open connection can have received a close frame.
    if (opened_) closeCode_ = static_cast<std::int64_t>(socket_->closeCode());
    WebSocketFailure failure = lastError_.value_or(WebSocketFailure{WebSocketFailure::Kind::closed, ""});
    if (closeCode_ == QWebSocketProtocol::CloseCodeTooMuchData) failure.kind = WebSocketFailure::Kind::messageTooLarge;
    if (failure.description.empty()) {
      failure.description = opened_ ? "the connection closed with code " + std::to_string(closeCode_)
                                    : "the connection closed before the upgrade";
    }
    if (!opened_) {
      log().error("websocket_error code=%d opened=0 status=0 reason=%{public}s", -1, failure.description);
    }
    end(std::move(failure));
  }

  // The connection failed on its own: every waiting and later operation fails with `failure`.
  void end(WebSocketFailure failure) {
    if (failure_) return;
    failure_ = std::move(failure);
    if (handshakeTimer_) handshakeTimer_->stop();
    if (socket_ && socket_->state() != QAbstractSocket::UnconnectedState) {
      // Timed out or otherwise given up: drop the connection.
      QWebSocket* socket = socket_.release();
      detach(socket);
      socket->abort();
      socket->deleteLater();
    }
    failWaiting();
  }

  // This side ends the connection: with a close frame carrying `closeCode`, or without one.
  void release(std::optional<std::uint16_t> closeCode) {
    thread_.check();
    if (!failure_) failure_ = WebSocketFailure{WebSocketFailure::Kind::cancelled, "cancelled"};
    if (socket_) {
      QWebSocket* socket = socket_.release();
      detach(socket);
      if (closeCode && socket->state() == QAbstractSocket::ConnectedState) {
        // The socket finishes its closing handshake on its own and then frees itself.
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kClosingGraceMs, socket, [socket] { socket->abort(); });
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(*closeCode), QString());
      } else {
        socket->abort();
        socket->deleteLater();
      }
    }
    failWaiting();
  }

  // Cuts every tie from `socket` and its children to this task: the timers and the socket outlive
  // it (children of the socket, which may linger to close) and their handlers read the task.
  void detach(QWebSocket* socket) {
    for (QTimer* timer : {handshakeTimer_, queueTimer_, settleTimer_}) {
      if (!timer) continue;
      timer->stop();
      QObject::disconnect(timer, nullptr, nullptr, nullptr);
    }
    handshakeTimer_ = nullptr;
    queueTimer_ = nullptr;
    settleTimer_ = nullptr;
    for (const QMetaObject::Connection& watch : transportWatches_) QObject::disconnect(watch);
    transportWatches_.clear();
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
  }

  void failWaiting() {
    const WebSocketFailure failure = *failure_;
    std::deque<WebSocketReceiveCompletion> receivers = std::move(receivers_);
    receivers_.clear();
    std::deque<std::pair<std::string, WebSocketSendCompletion>> sends = std::move(queuedSends_);
    queuedSends_.clear();
    for (auto& completion : receivers) completion(runtime::fail(failure));
    for (auto& [text, completion] : sends) completion(failure);
  }

  WebSocketRequest request_;
  std::unique_ptr<QWebSocket> socket_;
  QTimer* handshakeTimer_ = nullptr;  // owned by `socket_`
  QTimer* queueTimer_ = nullptr;      // owned by `socket_`
  QTimer* settleTimer_ = nullptr;     // owned by `socket_`
  std::vector<QMetaObject::Connection> transportWatches_;
  bool started_ = false;
  bool opened_ = false;
  std::deque<std::pair<std::string, WebSocketSendCompletion>> queuedSends_;
  std::deque<WebSocketMessage> inbox_;
  std::size_t inboxBytes_ = 0;
  std::deque<WebSocketReceiveCompletion> receivers_;
  std::optional<WebSocketFailure> lastError_;
  std::optional<WebSocketFailure> failure_;
  std::int64_t closeCode_ = 0;
  std::optional<std::int64_t> responseStatus_;
  runtime::ThreadChecker thread_;
};

}  // namespace

std::shared_ptr<session::WebSocketTask> QtWebSocketSession::makeTask(const WebSocketRequest& request) {
  return std::make_shared<QtWebSocketTask>(request);
}

std::optional<std::int64_t> QtWebSocketSession::refusedUpgradeStatus(std::string_view text) {
  const QString errorText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // QWebSocket tells the status of a refused upgrade only in this text, made from this template in
  // the language of the running application: the template is looked up the same way, so the
  // status is found whatever the language (and only where the template puts it, not in the
  // reason phrase the server chose).
  const QString pattern =
      QWebSocket::tr("QWebSocketPrivate::processHandshake: Unhandled http status code: %1 (%2).");
  const qsizetype at = pattern.indexOf(QStringLiteral("%1"));
  if (at < 0 || !errorText.startsWith(pattern.left(at))) return std::nullopt;
  const QString rest = errorText.mid(at);
  qsizetype digits = 0;
  while (digits < rest.size() && digits < 4 && rest[digits] >= u'0' && rest[digits] <= u'9') ++digits;
  if (digits != 3) return std::nullopt;
  return rest.left(3).toLongLong();
}

}  // namespace vesk::host
