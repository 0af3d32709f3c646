#pragma once

#include <string_view>

namespace vesk::session {

// How the proxy the environment names stood between the host and the service. A proxy is the
// user's to fix, so whatever fails because of it (the pairing claim, the readiness check) names
// it: the generic advice to check the internet connection would send them the wrong way.
enum class ServiceProxyFailure {
  authenticationRequired,  // it asks for credentials none were given for
  credentialsRefused,      // it refused the credentials the environment gave it
  failed,                  // it refused, denied or dropped the connection, or cannot be reached
};

// The advice shown to the user for `failure`: one Japanese sentence or two, naming the proxy
// variables (the credentials are read from them at start, hence the restart where they matter).
std::string_view serviceProxyFailureAdvice(ServiceProxyFailure failure);

}  // namespace vesk::session
