/*
 * Typed lookups by name on one statistics object. Each reader finds the member and converts it
 * only where the stored kind allows, answering absent for a missing name, a wrong kind or a value
 * out of range. The narrower readers build on the wider ones and so inherit their rules.
 */
#include "platform/webrtc/StatsReport.h"

#include <cmath>
#include <limits>

namespace vesk::platform::webrtc {

// Linear search; the first of duplicate names wins. The pointer refers into `members` and lasts
// only as long as that entry.
const StatsValue* StatsObject::member(std::string_view name) const {
  for (const auto& [memberName, value] : members) {
    if (memberName == name) return &value;
  }
  return nullptr;
}

std::optional<std::string> StatsObject::string(std::string_view name) const {
  const StatsValue* value = member(name);
  if (value == nullptr) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(value)) return *text;
  return std::nullopt;
}

// Integers beyond 2^53 may be rounded by the conversion to double.
std::optional<double> StatsObject::number(std::string_view name) const {
  const StatsValue* value = member(name);
  if (value == nullptr) return std::nullopt;
  if (const auto* d = std::get_if<double>(value)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(value)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(value)) return static_cast<double>(*u);
  return std::nullopt;
}

std::optional<std::uint64_t> StatsObject::unsigned64(std::string_view name) const {
  const StatsValue* value = member(name);
  if (value == nullptr) return std::nullopt;
  if (const auto* u = std::get_if<std::uint64_t>(value)) return *u;
  if (const auto* i = std::get_if<std::int64_t>(value)) {
    if (*i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*i);
  }
  if (const auto* d = std::get_if<double>(value)) {
    // 2^64 is exactly representable; anything at or above it does not fit.
    constexpr double kLimit = 18446744073709551616.0;
    // Must come before the cast, because converting an out-of-range double to an integer is
    // undefined. Fractions are cut off: 12.9 gives 12.
    if (!std::isfinite(*d) || *d < 0 || *d >= kLimit) return std::nullopt;
    return static_cast<std::uint64_t>(*d);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> StatsObject::unsigned32(std::string_view name) const {
  const auto wide = unsigned64(name);
  // Too large a value becomes absent instead of wrapping: 4294967295 passes, 4294967296 does not.
  if (!wide || *wide > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*wide);
}

// Reads through `number`, so a stored 1 is true and 0 is false, while the text "true" is absent.
std::optional<bool> StatsObject::boolean(std::string_view name) const {
  const auto value = number(name);
  if (!value) return std::nullopt;
  return *value != 0;
}

}  // namespace vesk::platform::webrtc
