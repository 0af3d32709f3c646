/*
 * Converts pointer buttons to and from raw numbers and JSON, and picks one button out of a mask.
 */
#include "core/input/PointerButton.h"

#include <nlohmann/json.hpp>

namespace vesk::input {

std::optional<PointerButton> pointerButtonFromRaw(std::uint32_t raw) {
  if (raw > 2) return std::nullopt;
  return static_cast<PointerButton>(raw);
}

void to_json(nlohmann::json& j, PointerButton button) { j = rawValue(button); }

void from_json(const nlohmann::json& j, PointerButton& button) {
  std::optional<PointerButton> decoded;
  // The range is tested at 64 bits, before the narrowing cast could turn a large number into a
  // valid one. Fractions, strings and booleans fail the integer test, and the throw below leaves
  // the output untouched.
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0 && j.get<std::int64_t>() <= 2) {
    decoded = pointerButtonFromRaw(static_cast<std::uint32_t>(j.get<std::int64_t>()));
  }
  if (!decoded) throw nlohmann::json::type_error::create(302, "not a pointer button", &j);
  button = *decoded;
}

std::optional<PointerButton> PointerButtonMaskResolver::button(std::uint32_t mask) {
  // Candidates run in ascending order, so mask 6 gives secondary, not middle.
  for (PointerButton candidate : kAllPointerButtons) {
    if (mask & maskBit(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace vesk::input
