#include "platform/http/QtHttpClient.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/runtime/Completion.h"
#include "platform/http/HttpResponseParser.h"
#include "platform/http/HttpToken.h"
#include "platform/http/ProxyEnvironment.h"
#include "platform/http/ProxyFailure.h"

namespace vesk::platform::http {
namespace {

using runtime::fail;

// Read in slices of this size: the socket stops taking bytes from the network while its buffer
// is full, so a fast server cannot fill memory ahead of the parser.
constexpr qint64 kReadSliceBytes = 64 * 1024;

// Plain text transports are for a service on this machine only.
bool isAllowedURL(const QUrl& url) {
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme();
  if (scheme == "https") return true;
  if (scheme == "http") return url.host() == "localhost";
  return false;
}

// A value with a line break would end the header early and let its remainder pose as headers.
bool isHeaderValue(const std::string& text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos; }

std::optional<std::string> requestBytes(const HttpRequest& request, const QUrl& url) {
  if (!isHttpToken(request.method)) return std::nullopt;
  std::string target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment).toStdString();
  if (target.empty()) target = "/";
  const int defaultPort = url.scheme() == "https" ? 443 : 80;
  std::string host = url.host(QUrl::FullyEncoded).toStdString();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  if (url.port(defaultPort) != defaultPort) host += ":" + std::to_string(url.port());

  std::string out = request.method + " " + target + " HTTP/1.1\r\nhost: " + host + "\r\n";
  for (const auto& [name, value] : request.headers) {
    const std::string lower = HttpRequest::lowerCase(name);
    if (!isHttpToken(name) || !isHeaderValue(value)) return std::nullopt;
    // The framing of the exchange is this client's own.
    if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "transfer-encoding") continue;
    out += lower + ": " + value + "\r\n";
  }
  const bool sendsLength = request.body || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (sendsLength) out += "content-length: " + std::to_string(request.body ? request.body->size() : 0) + "\r\n";
  out += "connection: close\r\n\r\n";
  if (request.body) out += *request.body;
  return out;
}

HttpError socketError(QAbstractSocket::SocketError error, const QString& text, const QNetworkProxy& proxy) {
  using E = QAbstractSocket::SocketError;
  if (std::optional<HttpError> failure = proxyFailure(error, proxy, text)) return *failure;
  HttpError out{HttpError::Code::unknown, "socket error " + std::to_string(static_cast<int>(error)) + ": " +
                                              text.toStdString()};
  switch (error) {
    case E::ConnectionRefusedError:
    case E::NetworkError:
    case E::SocketAccessError:
    case E::SocketResourceError:
    case E::UnsupportedSocketOperationError: out.code = HttpError::Code::cannotConnectToHost; break;
    case E::HostNotFoundError: out.code = HttpError::Code::cannotFindHost; break;
    case E::RemoteHostClosedError: out.code = HttpError::Code::networkConnectionLost; break;
    case E::SocketTimeoutError: out.code = HttpError::Code::timedOut; break;
    case E::SslHandshakeFailedError:
    case E::SslInternalError:
    case E::SslInvalidUserDataError: out.code = HttpError::Code::secureConnectionFailed; break;
    default: break;
  }
  return out;
}

// One request on its own connection. Owned by the sending task; every socket signal reaches it
// through connections that die with the socket, and it drops the socket when it goes.
class Exchange {
 public:
  Exchange(const QUrl& url, std::string bytes, const HttpRequest& request, HttpBodySink sink = {})
      : url_(url), bytes_(std::move(bytes)), parser_(request.maximumBodyBytes, request.method == "HEAD"),
        streamed_(static_cast<bool>(sink)) {
    if (sink) {
      parser_.streamBodyTo([sink = std::move(sink)](std::string_view piece) {
        return sink(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
      });
    }
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() { drop(); }

  // `stall`, when positive: the longest the exchange may go without receiving a byte, from the
  // start on (a streamed transfer that stops moving ends long before its deadline).
  void start(runtime::Completion<HttpResult> done, std::chrono::milliseconds timeout,
             std::chrono::milliseconds stall = std::chrono::milliseconds(0)) {
    done_.emplace(std::move(done));
    std::string unusableVariable;
    const std::optional<QNetworkProxy> proxy = networkProxyFor(url_, &unusableVariable);
    if (!proxy) {
      settle(fail(HttpError{HttpError::Code::cannotConnectToHost,
                            "the proxy named by " + unusableVariable + " is not an http or socks5 proxy URL"}));
      return;
    }
    const bool secure = url_.scheme() == "https";
    if (secure) {
      if (!QSslSocket::supportsSsl()) {
        settle(fail(HttpError{HttpError::Code::secureConnectionFailed, "TLS is not available"}));
        return;
      }
      socket_ = new QSslSocket();
    } else {
      socket_ = new QTcpSocket();
    }
    socket_->setReadBufferSize(kReadSliceBytes);
    socket_->setProxy(*proxy);
    socket_->setProxy(*proxy);
    deadline_ = new QTimer(socket_);
    deadline_->setSingleShot(true);
    QObject::connect(deadline_, &QTimer::timeout, socket_, [this, timeout] {
      settle(fail(HttpError{HttpError::Code::timedOut,
                            "no complete reply within " + std::to_string(timeout.count()) + " ms"}));
    });
    // Never early: a coarse timer may end a 15 s limit after 14.25 s.
    deadline_->setTimerType(Qt::PreciseTimer);
    deadline_->start(static_cast<int>(std::min<std::int64_t>(timeout.count(), INT32_MAX)));
    if (stall.count() > 0) {
      stall_ = new QTimer(socket_);
      stall_->setSingleShot(true);
      stall_->setTimerType(Qt::PreciseTimer);
      stall_->setInterval(static_cast<int>(std::min<std::int64_t>(stall.count(), INT32_MAX)));
      QObject::connect(stall_, &QTimer::timeout, socket_, [this, stall] {
        settle(fail(HttpError{HttpError::Code::timedOut,
                              "no byte of the reply for " + std::to_string(stall.count()) + " ms"}));
      });
      stall_->start();
    }
    QObject::connect(socket_, &QAbstractSocket::errorOccurred, socket_,
                     [this](QAbstractSocket::SocketError error) { onError(error); });
    QObject::connect(socket_, &QAbstractSocket::readyRead, socket_, [this] { onReadable(); });
    QObject::connect(socket_, &QAbstractSocket::disconnected, socket_, [this] { onDisconnected(); });
    const quint16 port = static_cast<quint16>(url_.port(secure ? 443 : 80));
    if (auto* tls = qobject_cast<QSslSocket*>(socket_)) {
      // The peer's certificate and name are verified against the system's roots; any error ends
      // the handshake (none is ever ignored).
      tls->setPeerVerifyMode(QSslSocket::VerifyPeer);
      QObject::connect(tls, &QSslSocket::encrypted, tls, [this] { write(); });
      tls->connectToHostEncrypted(url_.host(), port);
    } else {
      QObject::connect(socket_, &QAbstractSocket::connected, socket_, [this] { write(); });
      socket_->connectToHost(url_.host(), port);
    }
  }

 private:
  void write() {
    if (!socket_ || settled_) return;
    sent_ = true;
    socket_->write(bytes_.data(), static_cast<qint64>(bytes_.size()));
    bytes_.clear();
    bytes_.shrink_to_fit();
  }

  void onReadable() {
    if (!socket_ || settled_) return;
    char slice[16 * 1024];
    while (!settled_ && socket_->bytesAvailable() > 0) {
      const qint64 n = socket_->read(slice, sizeof slice);
      if (n <= 0) break;
      if (stall_) stall_->start();
      settleFromParser(parser_.feed(std::string_view(slice, static_cast<std::size_t>(n))));
    }
  }

  void onDisconnected() {
    if (!socket_ || settled_) return;
    onReadable();
    if (settled_) return;
    if (!parser_.receivedAnything()) {
      settle(fail(HttpError{HttpError::Code::networkConnectionLost, "the connection closed without a reply"}));
      return;
    }
    // Over TLS only the server's close_notify ends a body framed by the end of the connection: a
    // connection cut below TLS may have been cut by anyone on the way.
    const bool endIsTheServers = !qobject_cast<QSslSocket*>(socket_) || tlsClosedByServer_;
    settleFromParser(parser_.finish(endIsTheServers));
  }

  void onError(QAbstractSocket::SocketError error) {
    if (!socket_ || settled_) return;
    // The server ending the connection is how some replies end: the parser decides.
    if (error == QAbstractSocket::RemoteHostClosedError && sent_) {
      // QSslSocket tells a close_notify from a cut connection only by this text (in the
      // application's language, so it is looked up the same way).
      if (qobject_cast<QSslSocket*>(socket_) &&
          socket_->errorString() == QSslSocket::tr("The TLS/SSL connection has been closed")) {
        tlsClosedByServer_ = true;
      }
      onDisconnected();
      return;
    }
    settle(fail(socketError(error, socket_->errorString(), socket_->proxy())));
  }

  void settleFromParser(HttpResponseParser::State state) {
    using Failure = HttpResponseParser::Failure;
    switch (state) {
      case HttpResponseParser::State::reading: return;
      case HttpResponseParser::State::complete: settle(parser_.takeResponse()); return;
      case HttpResponseParser::State::failed: break;
    }
    switch (parser_.failure()) {
      case Failure::bodyTooLarge:
        settle(fail(streamed_ ? HttpError{HttpError::Code::bodyTooLarge, "the body is longer than the caller allows"}
                              : HttpError{HttpError::Code::dataLengthExceedsMaximum,
                                          "the reply is larger than the request allows"}));
        return;
      case Failure::stopped:
        settle(fail(HttpError{HttpError::Code::cancelled, "the receiver stopped the transfer"}));
        return;
      case Failure::headerTooLarge:
        settle(fail(HttpError{HttpError::Code::badServerResponse, "the reply's headers are larger than 64 KiB"}));
        return;
      case Failure::truncated:
        settle(fail(HttpError{HttpError::Code::networkConnectionLost, "the connection closed before the reply ended"}));
        return;
      case Failure::notHTTP:
      case Failure::none: settle(fail(HttpError{HttpError::Code::badServerResponse, "the reply is not HTTP"})); return;
    }
  }

  void settle(HttpResult result) {
    if (settled_) return;
    settled_ = true;
    drop();
    if (done_) (*done_)(std::move(result));
  }

  // Ends the connection at once; the socket is freed once its signals have run.
  void drop() {
    if (!socket_) return;
    QAbstractSocket* socket = socket_;
    socket_ = nullptr;
    // The timer lives until the socket is freed; its handler reads this exchange.
    deadline_->stop();
    QObject::disconnect(deadline_, nullptr, nullptr, nullptr);
    deadline_ = nullptr;  // a child of the socket
    if (stall_) {
      stall_->stop();
      QObject::disconnect(stall_, nullptr, nullptr, nullptr);
      stall_ = nullptr;  // a child of the socket
    }
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
  }

  const QUrl url_;
  std::string bytes_;
  HttpResponseParser parser_;
  QAbstractSocket* socket_ = nullptr;  // owned here; freed with deleteLater
  QTimer* deadline_ = nullptr;         // owned by `socket_`
  QTimer* stall_ = nullptr;            // owned by `socket_`; streamed transfers only
  std::optional<runtime::Completion<HttpResult>> done_;
  const bool streamed_;  // the body goes to a sink, whose limit is the caller's
  bool sent_ = false;
  bool settled_ = false;
  bool tlsClosedByServer_ = false;  // the server ended TLS with close_notify
};

}  // namespace

runtime::Task<HttpResult> QtHttpClient::send(HttpRequest request) {
  const std::chrono::milliseconds timeout = request.timeout;
  return exchange(std::move(request), {}, timeout, std::chrono::milliseconds(0));
}

runtime::Task<HttpResult> QtHttpClient::stream(HttpRequest request, HttpStreamLimits limits, HttpBodySink sink) {
  request.maximumBodyBytes = static_cast<std::size_t>(limits.maxBodyBytes);
  // The request's own timeout is the stall limit here; the deadline bounds the whole transfer.
  const std::chrono::milliseconds stall = request.timeout;
  // A sink of nothing still keeps the body out of memory.
  if (!sink) sink = [](std::span<const std::uint8_t>) { return true; };
  return exchange(std::move(request), std::move(sink), limits.deadline, stall);
}

runtime::Task<HttpResult> QtHttpClient::exchange(HttpRequest request, HttpBodySink sink,
                                                 std::chrono::milliseconds timeout, std::chrono::milliseconds stall) {
  const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(request.url), QUrl::StrictMode);
  if (!isAllowedURL(url)) co_return fail(HttpError{HttpError::Code::badURL, "not a URL the host may use"});
  std::optional<std::string> bytes = requestBytes(request, url);
  if (!bytes) co_return fail(HttpError{HttpError::Code::badURL, "a method or header cannot be sent over HTTP"});

  auto exchange = std::make_unique<Exchange>(url, std::move(*bytes), request, std::move(sink));
  std::optional<HttpResult> result = co_await runtime::awaitCompletion<HttpResult>(
      [&exchange, timeout, stall](runtime::Completion<HttpResult> done) {
        exchange->start(std::move(done), timeout, stall);
      });
  // Cancelled: freeing the exchange aborts the connection.
  exchange.reset();
  if (!result) co_return fail(HttpError{HttpError::Code::cancelled, "cancelled"});
  co_return std::move(*result);
}

}  // namespace vesk::platform::http
