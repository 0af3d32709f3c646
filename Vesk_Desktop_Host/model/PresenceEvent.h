#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::host {

// One event of the presence WebSocket, a JSON object per text frame:
//   {"type": "presence_ready" | "session_invitation" | ..., "sessionID"?, "ipadDeviceID"?,
//    "purpose"?, "expiresAt"? (whole seconds since 1970)}
// Unknown keys are ignored and null reads as absent. Decoding is strict about types: a missing
// or non-text `type`, or any present key of the wrong type (a fractional `expiresAt` among
// them; 2.0 is a whole number and accepted), fails the whole event.
struct PresenceEvent {
  std::string type;
  std::optional<std::string> sessionID;
  std::optional<std::string> ipadDeviceID;
  std::optional<std::string> purpose;
  std::optional<std::int64_t> expiresAt;

  static std::optional<PresenceEvent> decode(std::string_view text);

  friend bool operator==(const PresenceEvent&, const PresenceEvent&) = default;
};

}  // namespace vesk::host
