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
// even 404 or 500; only a request that brought no complete HTTP reply is an error. Cancelling
// the awaiting task aborts the exchange and yields `cancelled`. Each request is sent exactly
// once, whatever happens to its connection: nothing is retried or re-sent, and redirects are
// not followed. The request's timeout ends the whole exchange and its body limit ends the
// reading (see HttpRequest). Certificates and host names are always verified, and plain http is
// used only for the host "localhost".
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual runtime::Task<HttpResult> send(HttpRequest request) = 0;
};

}  // namespace vesk::platform::http
