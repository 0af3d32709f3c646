#pragma once

#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "platform/http/HttpError.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"

namespace vesk::platform::http {

using HttpResult = runtime::Result<HttpResponse, HttpError>;

// The host's HTTP session. `send` is awaited inside a task on the client's thread
// (`co_await client.send(request)` runs it as part of that task): any status is a response,
// even 404 or 500; only a request that brought no HTTP reply is an error. Cancelling the
// awaiting task aborts the exchange and yields `cancelled`. Nothing is retried and redirects
// are not followed. Certificates and host names are always verified, and plain http is used
// only for the host "localhost".
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual runtime::Task<HttpResult> send(HttpRequest request) = 0;
};

}  // namespace vesk::platform::http
