#pragma once

#include <memory>

#include "platform/http/HttpClient.h"

class QNetworkAccessManager;
class QNetworkRequest;

namespace vesk::platform::http {

// The HTTP session over Qt Network. Lives on, and is used from, the thread of its event loop
// (the main thread); tasks that await `send` run on that thread's executor.
class QtHttpClient final : public HttpClient {
 public:
  QtHttpClient();
  ~QtHttpClient() override;
  QtHttpClient(const QtHttpClient&) = delete;
  QtHttpClient& operator=(const QtHttpClient&) = delete;

  runtime::Task<HttpResult> send(HttpRequest request) override;
  // Holds at most 64 KiB of the body at a time: Qt stops reading the socket until the sink took it.
  runtime::Task<HttpResult> stream(HttpRequest request, HttpStreamLimits limits, HttpBodySink sink) override;

  // Drops kept-alive connections, so the next request opens a new one.
  void clearConnections();

 private:
  std::unique_ptr<QNetworkAccessManager> network_;
};

// Checks `request.url` (http or https, a host, plain http only for "localhost") and builds the
// Qt request with the headers as given, the timeout, verified TLS and no redirects. Also used to
// open WebSockets from the same request values. None when the URL may not be used.
std::unique_ptr<QNetworkRequest> makeNetworkRequest(const HttpRequest& request);

}  // namespace vesk::platform::http
