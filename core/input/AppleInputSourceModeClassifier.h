#pragma once

#include <optional>
#include <string>

#include "core/input/InputModeIntent.h"

namespace vesk::input {

// Decides from a keyboard input source's identifiers and language whether it enters Japanese,
// Latin, or cannot be told. Stateless; safe from any thread.
namespace AppleInputSourceModeClassifier {

// All three strings are compared lower-cased; an absent string counts as empty. The first rule
// that applies decides, so the alphanumeric mode of a Japanese input method (an identifier
// ending in ".roman") is Latin although its language is "ja".
ObservedInputMode classify(const std::optional<std::string>& sourceID, const std::optional<std::string>& language,
                           const std::optional<std::string>& inputModeID);

}  // namespace AppleInputSourceModeClassifier

}  // namespace vesk::input
