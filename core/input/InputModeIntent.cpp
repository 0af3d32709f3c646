/*
 * Converts the two mode enums to and from their text names, and to and from JSON through those
 * names. Parsing tries each listed case against `rawValue`, so the names are written only once. A
 * new case has to be added both there and to the array of all cases, or it will not parse.
 */
#include "core/input/InputModeIntent.h"

#include <nlohmann/json.hpp>

#include <string>

namespace vesk::input {

std::string_view rawValue(InputModeIntent intent) {
  return intent == InputModeIntent::latin ? "latin" : "japanese";
}

std::string_view rawValue(ObservedInputMode mode) {
  switch (mode) {
    case ObservedInputMode::latin:
      return "latin";
    case ObservedInputMode::japanese:
      return "japanese";
    // Leaves the switch for the shared return, which also answers for a value outside the enum.
    case ObservedInputMode::uncertain:
      break;
  }
  return "uncertain";
}

std::optional<InputModeIntent> inputModeIntentFromRaw(std::string_view raw) {
  for (InputModeIntent intent : kAllInputModeIntents) {
    if (rawValue(intent) == raw) return intent;
  }
  return std::nullopt;
}

std::optional<ObservedInputMode> observedInputModeFromRaw(std::string_view raw) {
  for (ObservedInputMode mode : kAllObservedInputModes) {
    if (rawValue(mode) == raw) return mode;
  }
  return std::nullopt;
}

void to_json(nlohmann::json& j, InputModeIntent intent) { j = std::string(rawValue(intent)); }

void from_json(const nlohmann::json& j, InputModeIntent& intent) {
  // The type is tested before the string is read, so a number or null ends in the same error as an
  // unknown name. The target is assigned only after that, so a failed decode leaves it unchanged.
  const auto decoded = j.is_string() ? inputModeIntentFromRaw(j.get_ref<const std::string&>()) : std::nullopt;
  if (!decoded) throw nlohmann::json::type_error::create(302, "not an input-mode intent", &j);
  intent = *decoded;
}

void to_json(nlohmann::json& j, ObservedInputMode mode) { j = std::string(rawValue(mode)); }

void from_json(const nlohmann::json& j, ObservedInputMode& mode) {
  const auto decoded = j.is_string() ? observedInputModeFromRaw(j.get_ref<const std::string&>()) : std::nullopt;
  if (!decoded) throw nlohmann::json::type_error::create(302, "not an observed input mode", &j);
  mode = *decoded;
}

}  // namespace vesk::input
