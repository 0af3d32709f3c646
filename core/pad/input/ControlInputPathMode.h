#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vesk::input {

// Which path the tablet's control input takes: the conventional one on the main thread, or a
// dedicated fast lane. The raw value is the case name.
enum class ControlInputPathMode { mainActorLegacy, dedicatedFastLane };

inline constexpr std::array<ControlInputPathMode, 2> kAllControlInputPathModes = {
    ControlInputPathMode::mainActorLegacy, ControlInputPathMode::dedicatedFastLane};

std::string_view rawValue(ControlInputPathMode mode);
// Exact match of a case name; none for any other text.
std::optional<ControlInputPathMode> controlInputPathModeFromRaw(std::string_view raw);
// The settings title and the English label of the mode.
std::string_view title(ControlInputPathMode mode);
std::string_view label(ControlInputPathMode mode);

// JSON coding as the raw value; any other value throws nlohmann::json::type_error.
void to_json(nlohmann::json& json, ControlInputPathMode mode);
void from_json(const nlohmann::json& json, ControlInputPathMode& mode);

namespace ControlInputPathPolicy {

// The fast lane is in force only when asked for and available.
constexpr ControlInputPathMode effectiveMode(ControlInputPathMode requested, bool fastLaneAvailable) {
  return requested == ControlInputPathMode::dedicatedFastLane && fastLaneAvailable
             ? ControlInputPathMode::dedicatedFastLane
             : ControlInputPathMode::mainActorLegacy;
}

}  // namespace ControlInputPathPolicy

}  // namespace vesk::input
