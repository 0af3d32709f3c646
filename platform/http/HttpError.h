#pragma once

#include <string>

namespace vesk::platform::http {

// Why a request brought no HTTP reply, by what the caller does next. The description is for
// logs; it never contains a header value or a body.
struct HttpError {
  enum class Code {
    badURL,                  // the URL is not an http(s) URL the host may use
    badServerResponse,       // the server answered with something that is not HTTP
    timedOut,                // the request's timeout passed before its reply was complete
    dataLengthExceedsMaximum,  // the reply's body is larger than the request allows; reading stopped there
    cancelled,               // the caller's task was cancelled; the exchange was aborted
    cannotConnectToHost,     // refused or unreachable
    cannotFindHost,          // the name does not resolve
    networkConnectionLost,   // the connection broke during the exchange
    secureConnectionFailed,  // TLS failed: an untrusted or mismatched certificate, or the handshake
    bodyTooLarge,            // a streamed body went past the caller's limit; the exchange was ended
    unknown,
    proxyAuthenticationRequired,  // the proxy the environment names asks for credentials none were given for
    proxyCredentialsRefused,      // the proxy refused the credentials the environment gave it
    proxyFailed,                  // the proxy refused, denied or dropped the connection, or cannot be reached
  };

  Code code = Code::unknown;
  std::string description;

  friend bool operator==(const HttpError& a, const HttpError& b) { return a.code == b.code; }
};

const char* httpErrorCodeName(HttpError::Code code);

}  // namespace vesk::platform::http
