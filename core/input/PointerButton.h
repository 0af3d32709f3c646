#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace vesk::input {

// The three pointer buttons, ordered by raw value wherever a rule says ascending.
enum class PointerButton : std::uint8_t { primary = 0, secondary = 1, middle = 2 };

inline constexpr std::array<PointerButton, 3> kAllPointerButtons = {PointerButton::primary, PointerButton::secondary,
                                                                     PointerButton::middle};

std::optional<PointerButton> pointerButtonFromRaw(std::uint32_t raw);
constexpr std::uint8_t rawValue(PointerButton button) { return static_cast<std::uint8_t>(button); }
// Button-mask bit: primary 1, secondary 2, middle 4.
constexpr std::uint32_t maskBit(PointerButton button) { return 1u << rawValue(button); }

// Coded in JSON as the bare raw number; any other value throws nlohmann::json::type_error.
void to_json(nlohmann::json& j, PointerButton button);
void from_json(const nlohmann::json& j, PointerButton& button);

namespace PointerButtonMaskResolver {

// The lowest button whose bit is set in `mask`; none when none of the three bits is.
std::optional<PointerButton> button(std::uint32_t mask);

}  // namespace PointerButtonMaskResolver

}  // namespace vesk::input
