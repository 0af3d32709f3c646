/*
 * Converts routes to and from their text through one table, which the JSON functions also use, so
 * both directions always agree.
 */
#include "core/session/connection/ConnectionRoute.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <utility>

namespace vesk::session {
namespace {

// A new route needs a row here and a larger array size. Without a row it would be written as an
// empty string, which decoding refuses.
constexpr std::array<std::pair<ConnectionRoute, std::string_view>, 4> kRawValues = {{
    {ConnectionRoute::local, "local"},
    {ConnectionRoute::direct, "direct"},
    {ConnectionRoute::turnUDP, "turnUDP"},
    {ConnectionRoute::turnTLS, "turnTLS"},
}};

}  // namespace

std::string_view rawValue(ConnectionRoute route) {
  for (const auto& [candidate, raw] : kRawValues) {
    if (candidate == route) return raw;
  }
  return {};
}

std::optional<ConnectionRoute> connectionRouteFromRawValue(std::string_view raw) {
  for (const auto& [route, candidate] : kRawValues) {
    if (candidate == raw) return route;
  }
  return std::nullopt;
}

void to_json(nlohmann::json& json, ConnectionRoute route) { json = std::string(rawValue(route)); }

void from_json(const nlohmann::json& json, ConnectionRoute& route) {
  const auto& raw = json.get_ref<const std::string&>();
  const auto decoded = connectionRouteFromRawValue(raw);
  if (!decoded) {
    throw nlohmann::json::other_error::create(
        501, "Cannot initialize ConnectionRoute from invalid String value " + raw, &json);
  }
  // Assigned only after both checks have passed, so a decode that throws leaves the caller's route
  // unchanged.
  route = *decoded;
}

}  // namespace vesk::session
