#include "platform/http/QtHttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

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

  const QByteArray method = QByteArray::fromStdString(request.method);
  std::unique_ptr<QNetworkReply, DeleteLater> reply(
      request.body ? network_->sendCustomRequest(*networkRequest, method, QByteArray::fromStdString(*request.body))
                   : network_->sendCustomRequest(*networkRequest, method));
  const qt::ReplyOutcome outcome = co_await qt::awaitReply(reply.get());
  if (outcome == qt::ReplyOutcome::cancelled) co_return fail(HttpError{HttpError::Code::cancelled, "cancelled"});
  if (outcome == qt::ReplyOutcome::destroyed) {
    (void)reply.release();  // already gone
    co_return fail(HttpError{HttpError::Code::unknown, "the reply was destroyed"});
  }

  // Qt reports an HTTP status outside 200-299 as an error too; those are responses. A network,
  // proxy or protocol failure is not, even after a status line arrived (the body is cut short).
  // Qt files a complete 400 reply under its protocol errors; it is a response like any other
  // status, and the service's error code in its body must reach the caller.
  const QNetworkReply::NetworkError error = reply->error();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const bool badRequestReply = error == QNetworkReply::ProtocolInvalidOperationError && status.isValid() &&
                               status.toInt() == 400;
  const bool transportFailed =
      !badRequestReply &&
      ((error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
       (error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure));
  if (transportFailed) co_return fail(transportError(error, reply->errorString()));
  if (!status.isValid()) co_return HttpResponse{std::nullopt, {}, {}};
  HttpResponse response;
  response.status = status.toInt();
  for (const auto& [name, value] : reply->rawHeaderPairs()) {
    response.headers.emplace_back(HttpRequest::lowerCase(name.toStdString()), value.toStdString());
  }
  response.body = reply->readAll().toStdString();
  co_return response;
}

}  // namespace vesk::platform::http
