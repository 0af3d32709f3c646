/*
 * Turns a path mode into its raw text, titles and JSON and back, with one name table behind the
 * raw and JSON forms so that they cannot drift apart.
 */
#include "core/pad/input/ControlInputPathMode.h"

#include "core/pad/input/NamedEnum.h"

namespace vesk::input {
namespace {

// Names stand in enumerator order, as nothing else here ties a name to its mode.
constexpr NamedEnumTable<ControlInputPathMode, 2> kNames{{"mainActorLegacy", "dedicatedFastLane"}};

}  // namespace

std::string_view rawValue(ControlInputPathMode mode) { return kNames.name(mode); }

std::optional<ControlInputPathMode> controlInputPathModeFromRaw(std::string_view raw) { return kNames.find(raw); }

std::string_view title(ControlInputPathMode mode) {
  return mode == ControlInputPathMode::mainActorLegacy ? "従来経路" : "Fast Lane";
}

std::string_view label(ControlInputPathMode mode) {
  return mode == ControlInputPathMode::mainActorLegacy ? "Input MainActor" : "Input Fast Lane";
}

void to_json(nlohmann::json& json, ControlInputPathMode mode) { kNames.write(json, mode); }

void from_json(const nlohmann::json& json, ControlInputPathMode& mode) { mode = kNames.read(json); }

}  // namespace vesk::input
