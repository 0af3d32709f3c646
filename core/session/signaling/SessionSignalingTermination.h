#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::session {

// Why the service has ended a session's signaling for good. Unlike a transient network failure,
// a termination is final: reconnecting the same session cannot help.
enum class SessionSignalingTermination {
  expired,   // close code 4000; HTTP 404 or 410 on the opening handshake
  revoked,   // close code 4003; HTTP 401 or 403
  replaced,  // close code 4001
};

// "expired", "revoked", "replaced".
std::string_view rawValue(SessionSignalingTermination termination);
// Exactly the three raw values, in this letter case; none for any other text.
std::optional<SessionSignalingTermination> sessionSignalingTerminationFromRawValue(std::string_view raw);

// The termination a WebSocket's close code and its opening handshake's HTTP status stand for.
// The close code wins; `httpStatus` is none when the handshake brought no HTTP response.
std::optional<SessionSignalingTermination> sessionSignalingTermination(std::int64_t closeCode,
                                                                       std::optional<std::int64_t> httpStatus);

}  // namespace vesk::session
