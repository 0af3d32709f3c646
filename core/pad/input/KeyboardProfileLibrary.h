#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/pad/input/KeyboardConfiguration.h"
#include "core/runtime/Result.h"

namespace vesk::input {

enum class KeyboardProfileLibraryDecodingError {
  malformedJSON,    // not JSON at all
  invalidDocument,  // JSON, but a required member is missing or a value is out of range
};

// The user's keyboard profiles by identifier, the active one, and whether onboarding is done.
// Stored by the tablet application as JSON.
struct KeyboardProfileLibrary {
  std::optional<std::string> activeProfileID;
  std::map<std::string, KeyboardConfiguration> profiles;
  bool onboardingCompleted = false;

  // The profile stored under `activeProfileID`; none without one.
  std::optional<KeyboardConfiguration> activeConfiguration() const;
  // Stores `configuration` under its `profileID` (replacing what is there), makes it active and
  // completes onboarding.
  void activate(const KeyboardConfiguration& configuration);
  void completeOnboarding() { onboardingCompleted = true; }

  // JSON text: "activeProfileID" (only when present), "profiles", "onboardingCompleted".
  std::string encode() const;
  static runtime::Result<KeyboardProfileLibrary, KeyboardProfileLibraryDecodingError> decode(std::string_view text);

  friend bool operator==(const KeyboardProfileLibrary&, const KeyboardProfileLibrary&) = default;
};

// "activeProfileID" is optional when decoding (null counts as absent); "profiles" and
// "onboardingCompleted" are required. Failures throw nlohmann::json::exception.
void to_json(nlohmann::ordered_json& json, const KeyboardProfileLibrary& library);
void from_json(const nlohmann::json& json, KeyboardProfileLibrary& library);

}  // namespace vesk::input
