/*
 * Keeps keyboard profiles by identifier and converts the whole set to and from JSON text. activate
 * files a configuration and points the active identifier at it; activeConfiguration follows that
 * identifier back into the map. encode and decode go through to_json and from_json, and decode
 * turns parse failures and JSON exceptions into error values.
 */
#include "core/pad/input/KeyboardProfileLibrary.h"

#include <nlohmann/json.hpp>

namespace vesk::input {

std::optional<KeyboardConfiguration> KeyboardProfileLibrary::activeConfiguration() const {
  if (!activeProfileID) return std::nullopt;
  const auto found = profiles.find(*activeProfileID);
  // Decoding does not require the active identifier to have a profile, so one without a match
  // yields none here.
  if (found == profiles.end()) return std::nullopt;
  return found->second;
}

void KeyboardProfileLibrary::activate(const KeyboardConfiguration& configuration) {
  std::string id = configuration.profileID();
  profiles.insert_or_assign(id, configuration);
  activeProfileID = std::move(id);
  onboardingCompleted = true;
}

std::string KeyboardProfileLibrary::encode() const { return nlohmann::ordered_json(*this).dump(); }

runtime::Result<KeyboardProfileLibrary, KeyboardProfileLibraryDecodingError> KeyboardProfileLibrary::decode(
    std::string_view text) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return runtime::fail(KeyboardProfileLibraryDecodingError::malformedJSON);
  try {
    return json.get<KeyboardProfileLibrary>();
  } catch (const nlohmann::json::exception&) {
    return runtime::fail(KeyboardProfileLibraryDecodingError::invalidDocument);
  }
}

void to_json(nlohmann::ordered_json& json, const KeyboardProfileLibrary& library) {
  json = nlohmann::ordered_json::object();
  if (library.activeProfileID) json["activeProfileID"] = *library.activeProfileID;
  // This reference holds only until another key is added to json, whose ordered storage may then
  // move its members; the profiles are therefore filled in before onboardingCompleted.
  auto& profiles = json["profiles"] = nlohmann::ordered_json::object();
  for (const auto& [id, configuration] : library.profiles) profiles[id] = configuration;
  json["onboardingCompleted"] = library.onboardingCompleted;
}

void from_json(const nlohmann::json& json, KeyboardProfileLibrary& library) {
  KeyboardProfileLibrary decoded;
  if (const auto active = json.find("activeProfileID"); active != json.end() && !active->is_null()) {
    decoded.activeProfileID = active->get<std::string>();
  }
  const auto& profiles = json.at("profiles");
  // items() also walks arrays, using indexes as keys, so without this check an empty array would
  // pass as no profiles.
  if (!profiles.is_object()) throw nlohmann::json::type_error::create(302, "profiles must be an object", &profiles);
  for (const auto& [id, configuration] : profiles.items()) {
    decoded.profiles.emplace(id, configuration.get<KeyboardConfiguration>());
  }
  decoded.onboardingCompleted = json.at("onboardingCompleted").get<bool>();
  library = std::move(decoded);
}

}  // namespace vesk::input
