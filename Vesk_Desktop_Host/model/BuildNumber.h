#pragma once

#include <cstdint>
#include <optional>

#include "core/runtime/PropertyValue.h"

namespace vesk::host {

// The build number carried by a bundle-version value: a text that is wholly a decimal integer
// (an optional leading "+" or "-", then at least one digit 0-9 and nothing else) and fits in 64
// bits, or an integer number. Anything else (missing, empty, "1.2", " 42", a lone sign, too
// large, a floating-point, Boolean or collection value) gives 0.
std::int64_t buildNumberFromBundleValue(const std::optional<runtime::PropertyValue>& value);

// This application's build number, from the build's own version information (at least 1).
std::int64_t currentBuildNumber();

}  // namespace vesk::host
