#pragma once

#include <optional>
#include <string>

#include "Vesk_Desktop_Host/cloud/APIError.h"
#include "core/runtime/Result.h"
#include "core/session/common/DecodingError.h"
#include "core/session/common/ServiceProxyFailure.h"
#include "platform/http/HttpError.h"

namespace vesk::host {

// The error of every operation of the cloud client, by what the caller does next:
//   api        the service answered outside 200-299 (`api` holds status and code)
//   transport  no usable HTTP reply: the platform's URL error, passed through unchanged
//              (`badURL`, `badServerResponse`, `timedOut`, `cancelled` for a cancelled caller, ...)
//   encoding   the request body could not be encoded; nothing was sent
//   decoding   a 2xx reply whose body does not decode into the reply type
//   cancelled  the work belongs to superseded credentials (a lower or changed authentication
//              generation) or to a cancelled caller; its result is dropped
// No description ever contains a token or a request body.
struct CloudError {
  enum class Kind { api, transport, encoding, decoding, cancelled };

  Kind kind = Kind::cancelled;
  APIError api;
  platform::http::HttpError transport;
  session::DecodingError decoding;
  std::string description;

  static CloudError fromAPI(APIError error) { return {Kind::api, std::move(error), {}, {}, {}}; }
  static CloudError fromTransport(platform::http::HttpError error) { return {Kind::transport, {}, std::move(error), {}, {}}; }
  static CloudError fromDecoding(session::DecodingError error) { return {Kind::decoding, {}, {}, std::move(error), {}}; }
  static CloudError encodingFailed(std::string description) { return {Kind::encoding, {}, {}, {}, std::move(description)}; }
  static CloudError cancellation() { return {Kind::cancelled, {}, {}, {}, "cancelled"}; }

  // A superseded or cancelled operation, whichever layer noticed it.
  bool isCancellation() const {
    return kind == Kind::cancelled ||
           (kind == Kind::transport && transport.code == platform::http::HttpError::Code::cancelled);
  }
  bool isAPIError(std::int64_t status) const { return kind == Kind::api && api.status == status; }
  // How the proxy the environment names failed this request; none when no proxy was at fault.
  std::optional<session::ServiceProxyFailure> proxyFailure() const;

  // One line for logs.
  std::string summary() const;
};

template <class T>
using CloudResult = runtime::Result<T, CloudError>;

}  // namespace vesk::host
