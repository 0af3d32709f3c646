/*
 * Renders a cloud error as one log line and picks out proxy faults. Both read just the payload
 * that belongs to `kind`, since the factories leave the others at their defaults.
 */
#include "Vesk_Desktop_Host/cloud/CloudError.h"

namespace vesk::host {

std::string CloudError::summary() const {
  switch (kind) {
    // Status 401 with code "request_failed" gives "api status=401 code=request_failed".
    case Kind::api: return "api status=" + std::to_string(api.status) + " code=" + api.code;
    case Kind::transport: return std::string("transport ") + platform::http::httpErrorCodeName(transport.code);
    case Kind::encoding: return "encoding " + description;
    case Kind::decoding: return "decoding key=" + decoding.key + " " + decoding.description;
    case Kind::cancelled: return "cancelled";
  }
  // Reached only when `kind` holds a value outside the enum; with no default above, a compiler can
  // warn about an unhandled new kind.
  return "unknown";
}

std::optional<session::ServiceProxyFailure> CloudError::proxyFailure() const {
  if (kind != Kind::transport) return std::nullopt;
  using Code = platform::http::HttpError::Code;
  switch (transport.code) {
    case Code::proxyAuthenticationRequired:
      return session::ServiceProxyFailure::authenticationRequired;
    case Code::proxyCredentialsRefused:
      return session::ServiceProxyFailure::credentialsRefused;
    case Code::proxyFailed:
      return session::ServiceProxyFailure::failed;
    default:
      return std::nullopt;
  }
}

}  // namespace vesk::host
