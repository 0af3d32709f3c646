#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/input/KeyboardTransition.h"

namespace vesk::input {

// The four on-screen modifier keys. Raw values are the case names.
enum class SoftwareModifier { command, option, control, shift };

inline constexpr std::array<SoftwareModifier, 4> kAllSoftwareModifiers = {
    SoftwareModifier::command, SoftwareModifier::option, SoftwareModifier::control, SoftwareModifier::shift};

std::string_view rawValue(SoftwareModifier modifier);
std::optional<SoftwareModifier> softwareModifierFromRaw(std::string_view raw);
std::string_view title(SoftwareModifier modifier);
std::string_view symbol(SoftwareModifier modifier);
// The Mac event flag of the modifier.
std::uint32_t flag(SoftwareModifier modifier);
// The usage of the left-hand key of the modifier.
HIDUsage hidUsage(SoftwareModifier modifier);

// How an on-screen modifier is latched: not at all, for the next input only, or until released.
enum class SoftwareModifierState { off, once, locked };

std::string_view rawValue(SoftwareModifierState state);
std::optional<SoftwareModifierState> softwareModifierStateFromRaw(std::string_view raw);

}  // namespace vesk::input
