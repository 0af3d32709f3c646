#include "platform/http/QtHttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "platform/qt/NetworkReplyAwaiter.h"

namespace vesk::platform::http {
namespace {

using runtime::fail;

struct DeleteLater {
  void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Plain text transports are for a service on this machine only.
bool isAllowedURL(const QUrl& url) {
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme();
  if (scheme == "https" || scheme == "wss") return true;
  if (scheme == "http" || scheme == "ws") return url.host() == "localhost";
  return false;
}

HttpError transportError(QNetworkReply::NetworkError error, const QString& text) {
  using E = QNetworkReply::NetworkError;
  HttpError out{HttpError::Code::unknown, "network error " + std::to_string(static_cast<int>(error)) + ": " +
                                              text.toStdString()};
  switch (error) {
    // Our own cancellation is reported by the awaiter; this one is the transfer timeout.
    case E::OperationCanceledError:
    case E::TimeoutError: out.code = HttpError::Code::timedOut; break;
    case E::ConnectionRefusedError:
    case E::NetworkSessionFailedError:
    case E::TemporaryNetworkFailureError:
    case E::UnknownNetworkError: out.code = HttpError::Code::cannotConnectToHost; break;
    case E::HostNotFoundError: out.code = HttpError::Code::cannotFindHost; break;
    case E::RemoteHostClosedError: out.code = HttpError::Code::networkConnectionLost; break;
    case E::SslHandshakeFailedError: out.code = HttpError::Code::secureConnectionFailed; break;
    case E::ProtocolFailure:
    case E::ProtocolUnknownError:
    case E::ProtocolInvalidOperationError: out.code = HttpError::Code::badServerResponse; break;
    default: break;
  }
  return out;
}

// The largest piece of a streamed body held at once.
constexpr qint64 kStreamPiece = 64 * 1024;

QNetworkReply* start(QNetworkAccessManager& network, const QNetworkRequest& networkRequest, const HttpRequest& request) {
  const QByteArray method = QByteArray::fromStdString(request.method);
  return request.body ? network.sendCustomRequest(networkRequest, method, QByteArray::fromStdString(*request.body))
                      : network.sendCustomRequest(networkRequest, method);
}

// The finished reply as a response without its body, or the error that kept it from being one.
HttpResult responseOf(QNetworkReply& reply) {
  // Qt reports an HTTP status outside 200-299 as an error too; those are responses. A network,
  // proxy or protocol failure is not, even after a status line arrived (the body is cut short).
  // Qt files a complete 400 reply under its protocol errors; it is a response like any other
  // status, and the service's error code in its body must reach the caller.
  const QNetworkReply::NetworkError error = reply.error();
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const bool badRequestReply = error == QNetworkReply::ProtocolInvalidOperationError && status.isValid() &&
                               status.toInt() == 400;
  const bool transportFailed =
      !badRequestReply &&
      ((error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
       (error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure));
  if (transportFailed) return fail(transportError(error, reply.errorString()));
  if (!status.isValid()) return HttpResponse{std::nullopt, {}, {}};
  HttpResponse response;
  response.status = status.toInt();
  for (const auto& [name, value] : reply.rawHeaderPairs()) {
    response.headers.emplace_back(HttpRequest::lowerCase(name.toStdString()), value.toStdString());
  }
  return response;
}

}  // namespace

std::unique_ptr<QNetworkRequest> makeNetworkRequest(const HttpRequest& request) {
  const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(request.url), QUrl::StrictMode);
  if (!isAllowedURL(url)) return nullptr;
  auto out = std::make_unique<QNetworkRequest>(url);
  for (const auto& [name, value] : request.headers) {
    out->setRawHeader(QByteArray::fromStdString(HttpRequest::lowerCase(name)), QByteArray::fromStdString(value));
  }
  out->setTransferTimeout(static_cast<int>(request.timeout.count()));
  // The service never redirects; following one could carry the bearer token elsewhere.
  out->setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  return out;
}

QtHttpClient::QtHttpClient() : network_(std::make_unique<QNetworkAccessManager>()) {
  network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QtHttpClient::~QtHttpClient() = default;

void QtHttpClient::clearConnections() { network_->clearConnectionCache(); }

runtime::Task<HttpResult> QtHttpClient::send(HttpRequest request) {
  std::unique_ptr<QNetworkRequest> networkRequest = makeNetworkRequest(request);
  if (!networkRequest) co_return fail(HttpError{HttpError::Code::badURL, "not a URL the host may use"});
  if ((co_await runtime::currentStopToken()).stop_requested()) {
    co_return fail(HttpError{HttpError::Code::cancelled, "cancelled before sending"});
  }

  std::unique_ptr<QNetworkReply, DeleteLater> reply(start(*network_, *networkRequest, request));
  const qt::ReplyOutcome outcome = co_await qt::awaitReply(reply.get());
  if (outcome == qt::ReplyOutcome::cancelled) co_return fail(HttpError{HttpError::Code::cancelled, "cancelled"});
  if (outcome == qt::ReplyOutcome::destroyed) {
    (void)reply.release();  // already gone
    co_return fail(HttpError{HttpError::Code::unknown, "the reply was destroyed"});
  }
  HttpResult result = responseOf(*reply);
  if (result.ok() && result->status) result->body = reply->readAll().toStdString();
  co_return result;
}

runtime::Task<HttpResult> QtHttpClient::stream(HttpRequest request, HttpStreamLimits limits, HttpBodySink sink) {
  std::unique_ptr<QNetworkRequest> networkRequest = makeNetworkRequest(request);
  if (!networkRequest) co_return fail(HttpError{HttpError::Code::badURL, "not a URL the host may use"});
  if ((co_await runtime::currentStopToken()).stop_requested()) {
    co_return fail(HttpError{HttpError::Code::cancelled, "cancelled before sending"});
  }

  std::unique_ptr<QNetworkReply, DeleteLater> reply(start(*network_, *networkRequest, request));
  // Qt buffers at most this much; the rest waits in the socket until the sink has taken it.
  reply->setReadBufferSize(kStreamPiece);
  enum class Stop { none, tooLarge, refused, deadline };
  Stop stop = Stop::none;
  std::uint64_t received = 0;
  QNetworkReply* const raw = reply.get();
  // Hands over what Qt holds, within the limit; ends the exchange at the first byte too many.
  const auto drain = [&] {
    while (stop == Stop::none && raw->bytesAvailable() > 0) {
      const QByteArray piece = raw->read(kStreamPiece);
      if (piece.isEmpty()) return;
      const std::uint64_t room = limits.maxBodyBytes - received;
      const std::uint64_t size = static_cast<std::uint64_t>(piece.size());
      const std::uint64_t take = std::min(size, room);
      if (take > 0) {
        received += take;
        if (!sink(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(piece.constData()),
                                                static_cast<std::size_t>(take)))) {
          stop = Stop::refused;
          raw->abort();
          return;
        }
      }
      if (take < size) {
        stop = Stop::tooLarge;
        raw->abort();
        return;
      }
    }
  };
  // Both connections end with this frame: the lambda above lives here.
  struct Disconnect {
    QMetaObject::Connection connection;
    ~Disconnect() { QObject::disconnect(connection); }
  };
  const Disconnect reading{QObject::connect(raw, &QIODevice::readyRead, raw, drain)};
  QTimer deadline;
  deadline.setSingleShot(true);
  const Disconnect timing{QObject::connect(&deadline, &QTimer::timeout, raw, [&] {
    if (stop != Stop::none || raw->isFinished()) return;
    stop = Stop::deadline;
    raw->abort();
  })};
  deadline.start(std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline));

  const qt::ReplyOutcome outcome = co_await qt::awaitReply(raw);
  deadline.stop();
  if (outcome == qt::ReplyOutcome::cancelled) co_return fail(HttpError{HttpError::Code::cancelled, "cancelled"});
  if (outcome == qt::ReplyOutcome::destroyed) {
    (void)reply.release();  // already gone
    co_return fail(HttpError{HttpError::Code::unknown, "the reply was destroyed"});
  }
  // What arrived with the end of the reply.
  if (stop == Stop::none && raw->error() == QNetworkReply::NoError) drain();
  switch (stop) {
    case Stop::tooLarge:
      co_return fail(HttpError{HttpError::Code::bodyTooLarge,
                               "the body is longer than " + std::to_string(limits.maxBodyBytes) + " bytes"});
    case Stop::refused: co_return fail(HttpError{HttpError::Code::cancelled, "the receiver stopped the transfer"});
    case Stop::deadline:
      co_return fail(HttpError{HttpError::Code::timedOut, "the transfer took longer than " +
                                                              std::to_string(limits.deadline.count()) + " ms"});
    case Stop::none: break;
  }
  co_return responseOf(*raw);
}

}  // namespace vesk::platform::http
