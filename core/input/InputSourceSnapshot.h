#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/input/InputModeIntent.h"

namespace vesk::input {

// One keyboard input source as the host read it. The strings are kept exactly as read (not
// lower-cased); an absent string and an empty one are different values.
struct InputSourceSnapshot {
  ObservedInputMode mode = ObservedInputMode::uncertain;
  std::optional<std::string> sourceID;
  // First entry of the source's language list; absent when the list is absent or empty.
  std::optional<std::string> language;
  std::optional<std::string> inputModeID;

  // What the host reports while it has read nothing: `uncertain` with no strings.
  static InputSourceSnapshot empty() { return {}; }

  friend bool operator==(const InputSourceSnapshot&, const InputSourceSnapshot&) = default;
};

// {"mode": raw, "sourceID"?, "language"?, "inputModeID"?}; absent strings are not written.
// Decoding throws nlohmann::json exceptions when "mode" is missing or unknown, or a present
// string field is not a string.
void to_json(nlohmann::json& j, const InputSourceSnapshot& snapshot);
void from_json(const nlohmann::json& j, InputSourceSnapshot& snapshot);

}  // namespace vesk::input
