/*
 * Turns one text frame into a `PresenceEvent`, or into nothing when it can't be used. `decode`
 * parses the text, requires an object with a text `type`, then passes each optional key through a
 * typed reader. A reader returns false only for a present value it can't accept, and the first
 * false rejects the event.
 */
#include "Vesk_Desktop_Host/model/PresenceEvent.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/runtime/BoundedJSON.h"

namespace vesk::host {
namespace {

// Reads an optional text member; false when present with another type.
bool readText(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Absent or null succeeds and leaves `out` untouched, as in `readText`, so the caller can't tell
// the two apart.
bool readWholeSeconds(const nlohmann::json& object, const char* key, std::optional<std::int64_t>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (it->is_number_integer()) {
    // The JSON library counts unsigned numbers as integers too. One above the int64 maximum, such
    // as 9223372036854775808, would turn negative in the `get` below.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(
                                                                  std::numeric_limits<std::int64_t>::max())) {
      return false;
    }
    out = it->get<std::int64_t>();
    return true;
  }
  if (it->is_number_float()) {
    // The limits lie just inside the int64 range of about 9.22e18 either way, which keeps the cast
    // defined; 1e19 is refused.
    const double value = it->get<double>();
    // 2.0 is the whole number 2; 1.5 is no integer at all.
    if (!std::isfinite(value) || std::trunc(value) != value || value < -9.2e18 || value > 9.2e18) return false;
    out = static_cast<std::int64_t>(value);
    return true;
  }
  return false;
}

}  // namespace

std::optional<PresenceEvent> PresenceEvent::decode(std::string_view text) {
  const auto parsed = runtime::parseBoundedJSON(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& object = *parsed;
  auto type = object.find("type");
  if (type == object.end() || !type->is_string()) return std::nullopt;
  PresenceEvent event;
  event.type = type->get<std::string>();
  if (!readText(object, "sessionID", event.sessionID) || !readText(object, "ipadDeviceID", event.ipadDeviceID) ||
      !readText(object, "purpose", event.purpose) || !readWholeSeconds(object, "expiresAt", event.expiresAt)) {
    return std::nullopt;
  }
  return event;
}

}  // namespace vesk::host
