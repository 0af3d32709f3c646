/*
 * Converts HID usages to Mac virtual key codes, input-mode intents and modifier flag bits. The
 * pair table is the source of the key codes; at compile time it is spread into a 256-slot index
 * that the lookup reads directly. Intents and flags come from switches of their own, so a new
 * usage may need a change in more than one place.
 */
#include "core/input/JISKeyboardMap.h"

#include <array>
#include <utility>

#include "core/input/HIDUsages.h"

namespace vesk::input {
namespace {

// usage → virtual key, in table order. No usage occurs twice.
constexpr std::pair<HIDUsage, MacVirtualKey> kPairs[] = {
    // Letters A to Z.
    {4, 0}, {5, 11}, {6, 8}, {7, 2}, {8, 14}, {9, 3}, {10, 5}, {11, 4}, {12, 34}, {13, 38}, {14, 40}, {15, 37},
    {16, 46}, {17, 45}, {18, 31}, {19, 35}, {20, 12}, {21, 15}, {22, 1}, {23, 17}, {24, 32}, {25, 9}, {26, 13},
    {27, 7}, {28, 16}, {29, 6},
    // Digits 1 to 0.
    {30, 18}, {31, 19}, {32, 20}, {33, 21}, {34, 23}, {35, 22}, {36, 26}, {37, 28}, {38, 25}, {39, 29},
    // Return ... Caps Lock.
    {40, 36}, {41, 53}, {42, 51}, {43, 48}, {44, 49}, {45, 27}, {46, 24}, {47, 33}, {48, 30}, {49, 42}, {50, 93},
    {51, 41}, {52, 39}, {53, 50}, {54, 43}, {55, 47}, {56, 44}, {57, 57},
    // F1 to F12.
    {58, 122}, {59, 120}, {60, 99}, {61, 118}, {62, 96}, {63, 97}, {64, 98}, {65, 100}, {66, 101}, {67, 109},
    {68, 103}, {69, 111},
    // Navigation.
    {73, 114}, {74, 115}, {75, 116}, {76, 117}, {77, 119}, {78, 121}, {79, 124}, {80, 123}, {81, 125}, {82, 126},
    // Keypad.
    {83, 71}, {84, 75}, {85, 67}, {86, 78}, {87, 69}, {88, 76}, {89, 83}, {90, 84}, {91, 85}, {92, 86}, {93, 87},
    {94, 88}, {95, 89}, {96, 91}, {97, 92}, {98, 82}, {99, 65}, {103, 81},
    // Japanese keys.
    {135, 94}, {137, 93}, {138, 104}, {139, 102}, {144, 104}, {145, 102},
    // Modifiers.
    {224, 59}, {225, 56}, {226, 58}, {227, 55}, {228, 62}, {229, 60}, {230, 61}, {231, 54},
};
// Adding or removing a row means changing this count too, which exposes a row lost by accident.
static_assert(std::size(kPairs) == 108);

// Marks an empty slot. Zero cannot serve, since usage 4 maps to key 0; this value lies outside the
// range of a 16-bit key.
constexpr std::uint32_t kNoKey = 0xFFFFFFFF;

// A dense index over the usages 0...255; built at compile time, so lookups need no lock.
constexpr std::array<std::uint32_t, 256> buildIndex() {
  std::array<std::uint32_t, 256> index{};
  for (auto& entry : index) entry = kNoKey;
  // A repeated usage would silently overwrite the earlier row here, while entryCount would still
  // count both.
  for (const auto& [usage, key] : kPairs) index[usage] = key;
  return index;
}
constexpr std::array<std::uint32_t, 256> kIndex = buildIndex();

}  // namespace

std::optional<MacVirtualKey> JISKeyboardMap::virtualKeyCode(HIDUsage hidUsage) {
  // The bound test must come first, as a 16-bit usage can reach 65535. Usage 100 is in range but
  // its slot is empty, so it gives none.
  if (hidUsage >= kIndex.size() || kIndex[hidUsage] == kNoKey) return std::nullopt;
  return static_cast<MacVirtualKey>(kIndex[hidUsage]);
}

std::optional<InputModeIntent> JISKeyboardMap::inputModeIntent(HIDUsage hidUsage) {
  switch (hidUsage) {
    case 138:
    case 144:
      return InputModeIntent::japanese;
    case 139:
    case 145:
      return InputModeIntent::latin;
    default:
      return std::nullopt;
  }
}

std::size_t JISKeyboardMap::entryCount() { return std::size(kPairs); }

std::optional<std::uint32_t> modifierFlag(HIDUsage hidUsage) {
  switch (hidUsage) {
    case HIDUsages::leftControl:
    case HIDUsages::rightControl:
      return kControlFlag;
    case HIDUsages::leftShift:
    case HIDUsages::rightShift:
      return kShiftFlag;
    case HIDUsages::leftOption:
    case HIDUsages::rightOption:
      return kOptionFlag;
    case HIDUsages::leftCommand:
    case HIDUsages::rightCommand:
      return kCommandFlag;
    // Caps Lock (57) ends here too, so holding it adds no bit to flags built from this function.
    default:
      return std::nullopt;
  }
}

}  // namespace vesk::input
