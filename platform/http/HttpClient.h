#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "platform/http/HttpError.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"

namespace vesk::platform::http {

using HttpResult = runtime::Result<HttpResponse, HttpError>;

// Bounds of a streamed exchange (`HttpClient::stream`): everything read from outside is bounded
// in size and in time, not only in the time between two pieces.
struct HttpStreamLimits {
  // A body longer than this ends the exchange with `bodyTooLarge` as soon as the excess arrives;
  // the sink never sees a byte past it.
  std::uint64_t maxBodyBytes = 0;
  // The whole exchange, from sending to the last byte; past it the exchange ends with `timedOut`.
  std::chrono::milliseconds deadline{60000};
};

// Receives a streamed body piece by piece, in order. False stops the exchange (the caller
// could not take the bytes, say a full disk): it ends with `cancelled`.
using HttpBodySink = std::function<bool(std::span<const std::uint8_t> piece)>;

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

  // As `send`, but the body goes to `sink` as it arrives instead of into the response (whose
  // body stays empty), within `limits`; the request's timeout is then the stall limit, the
  // longest the transfer may go without receiving a byte, and `limits.deadline` the whole; any status's body is passed on, the caller reads the
  // status at the end. The base form, for stand-ins, sends and then hands over the whole body
  // at once; a real client never holds more than a small buffer of it.
  virtual runtime::Task<HttpResult> stream(HttpRequest request, HttpStreamLimits limits, HttpBodySink sink);
};

}  // namespace vesk::platform::http
