/*
 * Supplies the name, label and key events of each auxiliary key from constant tables. The facts
 * table is laid out in enum order, so a key's numeric value picks its row directly. `transitions`
 * reads the usage and modifier mask from that row and wraps the key in the modifier presses it
 * needs. A new key therefore has to be added to the enum, both tables and the array sizes
 * together.
 */
#include "core/pad/input/AuxiliaryKey.h"

#include <cstddef>

#include "core/input/JISKeyboardMap.h"
#include "core/pad/input/NamedEnum.h"

namespace vesk::input {
namespace {

constexpr NamedEnumTable<AuxiliaryKey, 31> kNames{{
    "escape", "tab", "returnKey", "forwardDelete", "home", "end", "pageUp", "pageDown",
    "left", "up", "down", "right", "f1", "f2", "f3", "f4",
    "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12",
    "switchApp", "spotlight", "undo", "redo", "save", "find", "selectAll",
}};

struct KeyFacts {
  HIDUsage usage;
  std::uint32_t modifierBits;
  std::string_view label;
};

// Row order must match the enum, because `facts` uses the enum value as the index: `forwardDelete`
// is 3, so it takes the fourth row, usage 76. Swapped rows would still compile but send the wrong
// key.
constexpr std::array<KeyFacts, 31> kFacts{{
    {41, 0, "Esc"},
    {43, 0, "Tab"},
    {40, 0, "Return"},
    {76, 0, "前方削除"},
    {74, 0, "Home"},
    {77, 0, "End"},
    {75, 0, "Page Up"},
    {78, 0, "Page Down"},
    {80, 0, "←"},
    {82, 0, "↑"},
    {81, 0, "↓"},
    {79, 0, "→"},
    {58, 0, "F1"},
    {59, 0, "F2"},
    {60, 0, "F3"},
    {61, 0, "F4"},
    {62, 0, "F5"},
    {63, 0, "F6"},
    {64, 0, "F7"},
    {65, 0, "F8"},
    {66, 0, "F9"},
    {67, 0, "F10"},
    {68, 0, "F11"},
    {69, 0, "F12"},
    {43, kCommandFlag, "アプリを切り替える"},
    {44, kCommandFlag, "Spotlightを開く"},
    {29, kCommandFlag, "取り消す"},
    {29, kShiftFlag | kCommandFlag, "やり直す"},
    {22, kCommandFlag, "保存する"},
    {9, kCommandFlag, "検索する"},
    {4, kCommandFlag, "すべて選択する"},
}};

// HID usages of the modifier keys themselves, sent as events of their own in addition to the flag
// bits each event carries.
constexpr HIDUsage kLeftShift = 225;
constexpr HIDUsage kLeftCommand = 227;

// The index is unchecked, so `key` must be one of the 31 declared cases.
const KeyFacts& facts(AuxiliaryKey key) { return kFacts[static_cast<std::size_t>(key)]; }

}  // namespace

const std::array<AuxiliaryKey, 31> kAllAuxiliaryKeys = kNames.all();

const std::array<AuxiliaryKey, 12> kNavigationAuxiliaryKeys = {
    AuxiliaryKey::escape, AuxiliaryKey::tab,  AuxiliaryKey::returnKey, AuxiliaryKey::forwardDelete,
    AuxiliaryKey::left,   AuxiliaryKey::up,   AuxiliaryKey::down,      AuxiliaryKey::right,
    AuxiliaryKey::home,   AuxiliaryKey::end,  AuxiliaryKey::pageUp,    AuxiliaryKey::pageDown};

const std::array<AuxiliaryKey, 12> kFunctionAuxiliaryKeys = {
    AuxiliaryKey::f1, AuxiliaryKey::f2, AuxiliaryKey::f3,  AuxiliaryKey::f4,  AuxiliaryKey::f5,  AuxiliaryKey::f6,
    AuxiliaryKey::f7, AuxiliaryKey::f8, AuxiliaryKey::f9, AuxiliaryKey::f10, AuxiliaryKey::f11, AuxiliaryKey::f12};

const std::array<AuxiliaryKey, 7> kShortcutAuxiliaryKeys = {
    AuxiliaryKey::switchApp, AuxiliaryKey::spotlight, AuxiliaryKey::undo,     AuxiliaryKey::redo,
    AuxiliaryKey::save,      AuxiliaryKey::find,      AuxiliaryKey::selectAll};

std::string_view rawValue(AuxiliaryKey key) { return kNames.name(key); }

std::optional<AuxiliaryKey> auxiliaryKeyFromRaw(std::string_view raw) { return kNames.find(raw); }

std::string_view label(AuxiliaryKey key) { return facts(key).label; }

HIDUsage hidUsage(AuxiliaryKey key) { return facts(key).usage; }

std::uint32_t modifierBits(AuxiliaryKey key) { return facts(key).modifierBits; }

std::vector<AuxiliaryKeyTransition> transitions(AuxiliaryKey key) {
  const HIDUsage usage = hidUsage(key);
  const std::uint32_t bits = modifierBits(key);
  // `f1` gives 58 down, then 58 up, both with mask 0.
  if (bits == 0) return {{usage, true, 0}, {usage, false, 0}};
  // For `undo` this yields 227 down, 29 down, 29 up, 227 up, the last with mask 0. Any other
  // nonzero mask falls through to the Shift and Command sequence, so a new combination needs its
  // own branch.
  if (bits == kCommandFlag) {
    return {{kLeftCommand, true, kCommandFlag},
            {usage, true, kCommandFlag},
            {usage, false, kCommandFlag},
            {kLeftCommand, false, 0}};
  }
  // Shift and Command (redo): Shift is the outer modifier.
  return {{kLeftShift, true, kShiftFlag},
          {kLeftCommand, true, kShiftFlag | kCommandFlag},
          {usage, true, kShiftFlag | kCommandFlag},
          {usage, false, kShiftFlag | kCommandFlag},
          {kLeftCommand, false, kShiftFlag},
          {kLeftShift, false, 0}};
}

}  // namespace vesk::input
