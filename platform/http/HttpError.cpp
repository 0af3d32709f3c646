/*
 * Maps each error code to the text of its enumerator, as string literals that live for the whole
 * program, so a caller may keep the pointer and must not free it.
 */
#include "platform/http/HttpError.h"

namespace vesk::platform::http {

const char* httpErrorCodeName(HttpError::Code code) {
  switch (code) {
    case HttpError::Code::badURL: return "badURL";
    case HttpError::Code::badServerResponse: return "badServerResponse";
    case HttpError::Code::timedOut: return "timedOut";
    case HttpError::Code::dataLengthExceedsMaximum: return "dataLengthExceedsMaximum";
    case HttpError::Code::cancelled: return "cancelled";
    case HttpError::Code::cannotConnectToHost: return "cannotConnectToHost";
    case HttpError::Code::cannotFindHost: return "cannotFindHost";
    case HttpError::Code::networkConnectionLost: return "networkConnectionLost";
    case HttpError::Code::secureConnectionFailed: return "secureConnectionFailed";
    case HttpError::Code::bodyTooLarge: return "bodyTooLarge";
    case HttpError::Code::unknown: return "unknown";
    case HttpError::Code::proxyAuthenticationRequired: return "proxyAuthenticationRequired";
    case HttpError::Code::proxyCredentialsRefused: return "proxyCredentialsRefused";
    case HttpError::Code::proxyFailed: return "proxyFailed";
  }
  // Reached only by a value that matches no enumerator. The switch has no default, so compilers
  // that check enum switches can report a code added without its name.
  return "unknown";
}

}  // namespace vesk::platform::http
