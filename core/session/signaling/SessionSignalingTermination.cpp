/*
 * Maps terminations to and from their raw text and derives them from a connection's end; the
 * functions share no state, but the two text functions must keep the same spellings or a value
 * would not survive the round trip.
 */
#include "core/session/signaling/SessionSignalingTermination.h"

namespace vesk::session {

std::string_view rawValue(SessionSignalingTermination termination) {
  switch (termination) {
    case SessionSignalingTermination::expired: return "expired";
    case SessionSignalingTermination::revoked: return "revoked";
    case SessionSignalingTermination::replaced: return "replaced";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "expired";
}

std::optional<SessionSignalingTermination> sessionSignalingTerminationFromRawValue(std::string_view raw) {
  if (raw == "expired") return SessionSignalingTermination::expired;
  if (raw == "revoked") return SessionSignalingTermination::revoked;
  if (raw == "replaced") return SessionSignalingTermination::replaced;
  return std::nullopt;
}

std::optional<SessionSignalingTermination> sessionSignalingTermination(std::int64_t closeCode,
                                                                       std::optional<std::int64_t> httpStatus) {
  switch (closeCode) {
    case 4000: return SessionSignalingTermination::expired;
    case 4003: return SessionSignalingTermination::revoked;
    case 4001: return SessionSignalingTermination::replaced;
    // Other codes leave the decision to the handshake status: 1006 with 404 gives expired, while
    // 4001 with 403 has already returned replaced.
    default: break;
  }
  if (!httpStatus) return std::nullopt;
  switch (*httpStatus) {
    case 401:
    case 403: return SessionSignalingTermination::revoked;
    case 404:
    case 410: return SessionSignalingTermination::expired;
    default: return std::nullopt;
  }
}

}  // namespace vesk::session
