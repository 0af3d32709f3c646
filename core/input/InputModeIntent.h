#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vesk::input {

// The keyboard entry mode that the tablet asks the Mac to be in.
enum class InputModeIntent { latin, japanese };

inline constexpr std::array<InputModeIntent, 2> kAllInputModeIntents = {InputModeIntent::latin,
                                                                        InputModeIntent::japanese};

// The entry mode the host sees. `uncertain`: no current source, or it cannot be told.
enum class ObservedInputMode { latin, japanese, uncertain };

inline constexpr std::array<ObservedInputMode, 3> kAllObservedInputModes = {
    ObservedInputMode::latin, ObservedInputMode::japanese, ObservedInputMode::uncertain};

// Raw values equal the case names; any other text gives no value (case-sensitive).
std::string_view rawValue(InputModeIntent intent);
std::string_view rawValue(ObservedInputMode mode);
std::optional<InputModeIntent> inputModeIntentFromRaw(std::string_view raw);
std::optional<ObservedInputMode> observedInputModeFromRaw(std::string_view raw);

// An observed mode matches a requested one when it is the same mode; `uncertain` matches none.
constexpr bool corresponds(ObservedInputMode observed, InputModeIntent intent) {
  return (observed == ObservedInputMode::latin && intent == InputModeIntent::latin) ||
         (observed == ObservedInputMode::japanese && intent == InputModeIntent::japanese);
}

// JSON coding as the raw string. Decoding a value that is not one of the raw strings throws
// nlohmann::json::type_error.
void to_json(nlohmann::json& j, InputModeIntent intent);
void from_json(const nlohmann::json& j, InputModeIntent& intent);
void to_json(nlohmann::json& j, ObservedInputMode mode);
void from_json(const nlohmann::json& j, ObservedInputMode& mode);

}  // namespace vesk::input
