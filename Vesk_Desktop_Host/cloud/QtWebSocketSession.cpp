#include "Vesk_Desktop_Host/cloud/QtWebSocketSession.h"

#include <QAbstractSocket>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketProtocol>

#include <deque>
#include <regex>
#include <string>
#include <utility>

#include "core/runtime/Logger.h"
#include "core/runtime/ThreadAnnotations.h"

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
    socket_ = std::make_unique<QWebSocket>();
    socket_->setMaxAllowedIncomingMessageSize(static_cast<quint64>(QtWebSocketSession::kMaximumIncomingMessageSize));
    // A single frame is buffered whole before the message limit is checked; without its own
    // limit a frame that announces gigabytes is read until memory runs out.
    socket_->setMaxAllowedIncomingFrameSize(static_cast<quint64>(QtWebSocketSession::kMaximumIncomingMessageSize));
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
    handshakeTimer_->start(static_cast<int>(request_.timeout.count()));
    socket->open(networkRequest);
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
  }

  void deliver(WebSocketMessage message) {
    if (failure_) return;
    if (!receivers_.empty()) {
      WebSocketReceiveCompletion completion = std::move(receivers_.front());
      receivers_.pop_front();
      completion(std::move(message));
      return;
    }
    inbox_.push_back(std::move(message));
  }

  void onError(QAbstractSocket::SocketError error) {
    if (!socket_ || failure_) return;
    const std::string text = socket_->errorString().toStdString();
    if (std::optional<std::int64_t> status = QtWebSocketSession::handshakeStatusFromErrorText(text)) {
      responseStatus_ = status;
      lastError_ = WebSocketFailure{WebSocketFailure::Kind::handshakeRefused,
                                    "the upgrade was answered with HTTP " + std::to_string(*status)};
    } else if (!opened_) {
      lastError_ = WebSocketFailure{WebSocketFailure::Kind::connectionFailed, text};
    } else {
      lastError_ = WebSocketFailure{WebSocketFailure::Kind::closed, text};
    }
    log().error("websocket_error code=%d opened=%d status=%ld", static_cast<int>(error), opened_ ? 1 : 0,
                static_cast<long>(responseStatus_.value_or(0)));
    // A failure before the connection opened may come without a disconnect.
    if (!opened_) end(*lastError_);
  }

  void onDisconnected() {
    if (!socket_ || failure_) return;
    // Only an open connection can have received a close frame.
    if (opened_) closeCode_ = static_cast<std::int64_t>(socket_->closeCode());
    WebSocketFailure failure = lastError_.value_or(WebSocketFailure{WebSocketFailure::Kind::closed, ""});
    if (closeCode_ == QWebSocketProtocol::CloseCodeTooMuchData) failure.kind = WebSocketFailure::Kind::messageTooLarge;
    if (failure.description.empty()) {
      failure.description = "the connection closed with code " + std::to_string(closeCode_);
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
      handshakeTimer_ = nullptr;  // a child of the socket
      QObject::disconnect(socket, nullptr, nullptr, nullptr);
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
      // The timer outlives this task (a child of the socket, which may linger to close) and its
      // handler reads the task.
      if (handshakeTimer_) {
        handshakeTimer_->stop();
        QObject::disconnect(handshakeTimer_, nullptr, nullptr, nullptr);
      }
      handshakeTimer_ = nullptr;  // a child of the socket
      QObject::disconnect(socket, nullptr, nullptr, nullptr);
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
  bool started_ = false;
  bool opened_ = false;
  std::deque<std::pair<std::string, WebSocketSendCompletion>> queuedSends_;
  std::deque<WebSocketMessage> inbox_;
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

std::optional<std::int64_t> QtWebSocketSession::handshakeStatusFromErrorText(std::string_view text) {
  static const std::regex kStatus("http status code: ([0-9]{3})\\b", std::regex::icase);
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(text.begin(), text.end(), match, kStatus)) return std::nullopt;
  return std::stoll(match[1].str());
}

}  // namespace vesk::host
