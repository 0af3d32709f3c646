#pragma once

#include "platform/http/HttpClient.h"

namespace vesk::platform::http {

// The HTTP session over Qt's TCP and TLS sockets: HTTP/1.1, one new connection per request,
// closed after its reply. Lives on, and is used from, the thread of its event loop (the main
// thread); tasks that await `send` run on that thread's executor.
//
// It speaks HTTP itself rather than through QNetworkAccessManager, which re-sends a request on
// its own when the connection closes before a reply (a pairing claim is single-use and must go
// out once), restarts its timeout with every byte received, and buffers replies of any size.
// Here the request goes out once, the timeout covers the whole exchange, and the reply is read
// through HttpResponseParser within the request's body limit and a 64 KiB header limit.
class QtHttpClient final : public HttpClient {
 public:
  QtHttpClient() = default;
  QtHttpClient(const QtHttpClient&) = delete;
  QtHttpClient& operator=(const QtHttpClient&) = delete;

  runtime::Task<HttpResult> send(HttpRequest request) override;
  // The body goes to `sink` as each slice of the socket arrives: at most one 64 KiB read slice
  // of it is held at a time. The request's timeout is the stall limit (the longest without a
  // byte of the reply) and `limits.deadline` ends the whole transfer.
  runtime::Task<HttpResult> stream(HttpRequest request, HttpStreamLimits limits, HttpBodySink sink) override;

 private:
  // `timeout` ends the whole exchange; a positive `stall` ends it after that long without a byte.
  runtime::Task<HttpResult> exchange(HttpRequest request, HttpBodySink sink, std::chrono::milliseconds timeout,
                                     std::chrono::milliseconds stall);
};

}  // namespace vesk::platform::http
