/*
 * Answers lookups about the on-screen modifiers and their latch states from constant tables. Raw
 * names go through the name tables in both directions, while display text, event flag and key
 * usage come from one row per modifier. It holds no changing state, so calls can come in any
 * order.
 */
#include "core/pad/input/SoftwareModifier.h"

#include "core/input/JISKeyboardMap.h"
#include "core/pad/input/NamedEnum.h"

namespace vesk::input {
namespace {

// The names stand in the order of the enumerators, as do the state names below.
constexpr NamedEnumTable<SoftwareModifier, 4> kNames{{"command", "option", "control", "shift"}};
constexpr NamedEnumTable<SoftwareModifierState, 3> kStateNames{{"off", "once", "locked"}};

struct ModifierFacts {
  std::string_view title;
  std::string_view symbol;
  std::uint32_t flag;
  HIDUsage usage;
};

// Row order must follow SoftwareModifier, because facts() uses the enumerator's value as the
// index: control is 2 and so finds usage 224. Reordering the enum alone would silently swap flags
// and usages.
constexpr std::array<ModifierFacts, 4> kFacts{{
    {"Command", "⌘", kCommandFlag, 227},
    {"Option", "⌥", kOptionFlag, 226},
    {"Control", "⌃", kControlFlag, 224},
    {"Shift", "⇧", kShiftFlag, 225},
}};

const ModifierFacts& facts(SoftwareModifier modifier) { return kFacts[static_cast<std::size_t>(modifier)]; }

}  // namespace

std::string_view rawValue(SoftwareModifier modifier) { return kNames.name(modifier); }
std::optional<SoftwareModifier> softwareModifierFromRaw(std::string_view raw) { return kNames.find(raw); }
std::string_view title(SoftwareModifier modifier) { return facts(modifier).title; }
std::string_view symbol(SoftwareModifier modifier) { return facts(modifier).symbol; }
std::uint32_t flag(SoftwareModifier modifier) { return facts(modifier).flag; }
HIDUsage hidUsage(SoftwareModifier modifier) { return facts(modifier).usage; }

std::string_view rawValue(SoftwareModifierState state) { return kStateNames.name(state); }
std::optional<SoftwareModifierState> softwareModifierStateFromRaw(std::string_view raw) {
  return kStateNames.find(raw);
}

}  // namespace vesk::input
