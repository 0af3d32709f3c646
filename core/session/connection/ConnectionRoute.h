#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace vesk::session {

// The path that the selected ICE candidate pair takes, as the recovery rules see it. Its raw
// value (JSON and log form) is the case name.
enum class ConnectionRoute { local, direct, turnUDP, turnTLS };

std::string_view rawValue(ConnectionRoute route);
// The route whose raw value is exactly `raw` (letter case included); none for any other text.
std::optional<ConnectionRoute> connectionRouteFromRawValue(std::string_view raw);

// JSON form: the raw value as a string. Decoding any other value throws nlohmann::json::type_error
// (not a string) or nlohmann::json::other_error (a string that names no route).
void to_json(nlohmann::json& json, ConnectionRoute route);
void from_json(const nlohmann::json& json, ConnectionRoute& route);

}  // namespace vesk::session
