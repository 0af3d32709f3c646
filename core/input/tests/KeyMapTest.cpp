/*
 * Pins the translation of HID usages to Mac virtual keys under the jis, ansi and iso layouts,
 * together with the rules around it: position lookup, implied layouts, injection and modifier
 * bits. One hand-written table serves as the reference: the JIS map is compared with it over the
 * whole 16-bit range, and the three layouts are then compared with it entry by entry. The other
 * tests run small tables of cases.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "core/input/JISKeyboardMap.h"
#include "core/input/RemoteKeyboardLayout.h"

namespace vesk::input {
namespace {

// The complete usage → virtual key table, written out independently of the implementation.
const std::map<HIDUsage, MacVirtualKey>& expectedMap() {
  // Several usages share a virtual key, so the table cannot be inverted: 50 and 137 both give 93,
  // 138 and 144 give 104, 139 and 145 give 102.
  static const std::map<HIDUsage, MacVirtualKey> table = {
      {4, 0},    {5, 11},   {6, 8},    {7, 2},    {8, 14},   {9, 3},    {10, 5},   {11, 4},   {12, 34},
      {13, 38},  {14, 40},  {15, 37},  {16, 46},  {17, 45},  {18, 31},  {19, 35},  {20, 12},  {21, 15},
      {22, 1},   {23, 17},  {24, 32},  {25, 9},   {26, 13},  {27, 7},   {28, 16},  {29, 6},   {30, 18},
      {31, 19},  {32, 20},  {33, 21},  {34, 23},  {35, 22},  {36, 26},  {37, 28},  {38, 25},  {39, 29},
      {40, 36},  {41, 53},  {42, 51},  {43, 48},  {44, 49},  {45, 27},  {46, 24},  {47, 33},  {48, 30},
      {49, 42},  {50, 93},  {51, 41},  {52, 39},  {53, 50},  {54, 43},  {55, 47},  {56, 44},  {57, 57},
      {58, 122}, {59, 120}, {60, 99},  {61, 118}, {62, 96},  {63, 97},  {64, 98},  {65, 100}, {66, 101},
      {67, 109}, {68, 103}, {69, 111}, {73, 114}, {74, 115}, {75, 116}, {76, 117}, {77, 119}, {78, 121},
      {79, 124}, {80, 123}, {81, 125}, {82, 126}, {83, 71},  {84, 75},  {85, 67},  {86, 78},  {87, 69},
      {88, 76},  {89, 83},  {90, 84},  {91, 85},  {92, 86},  {93, 87},  {94, 88},  {95, 89},  {96, 91},
      {97, 92},  {98, 82},  {99, 65},  {103, 81}, {135, 94}, {137, 93}, {138, 104}, {139, 102}, {144, 104},
      {145, 102}, {224, 59}, {225, 56}, {226, 58}, {227, 55}, {228, 62}, {229, 60}, {230, 61}, {231, 54},
  };
  return table;
}

TEST(JISKeyboardMapTest, MapsExactlyTheTableAndNothingElse) {
  // std::map silently drops a repeated key from its initializer list, so this count would expose a
  // usage entered twice.
  ASSERT_EQ(expectedMap().size(), 108u);
  EXPECT_EQ(JISKeyboardMap::entryCount(), 108u);
  // The counter is wider than 16 bits so that it can pass 0xFFFF; a 16-bit counter would wrap to 0
  // and never leave the loop.
  for (std::uint32_t usage = 0; usage <= 0xFFFF; ++usage) {
    const auto it = expectedMap().find(static_cast<HIDUsage>(usage));
    const auto got = JISKeyboardMap::virtualKeyCode(static_cast<HIDUsage>(usage));
    // Absence has to be nullopt and not 0, because 0 is a real virtual key, the one of usage 4.
    if (it == expectedMap().end()) {
      ASSERT_EQ(got, std::nullopt) << "usage " << usage;
    } else {
      ASSERT_EQ(got, it->second) << "usage " << usage;
    }
  }
}

TEST(RemoteKeyboardLayoutTest, OnlyTheTwoLayoutKeysDiffer) {
  struct Case {
    HIDUsage usage;
    std::optional<MacVirtualKey> jis, ansi, iso;
  };
  // Usage 50 gives 93 under jis but 42 under the other two, and usage 100 has a key only under
  // iso. Usage 102 has none in any of the three.
  const std::vector<Case> cases = {
      {4, 0, 0, 0},
      {50, 93, 42, 42},
      {100, std::nullopt, std::nullopt, 10},
      {102, std::nullopt, std::nullopt, std::nullopt},
      {135, 94, 94, 94},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    EXPECT_EQ(virtualKeyCode(RemoteKeyboardLayout::jis, c.usage), c.jis);
    EXPECT_EQ(virtualKeyCode(RemoteKeyboardLayout::ansi, c.usage), c.ansi);
    EXPECT_EQ(virtualKeyCode(RemoteKeyboardLayout::iso, c.usage), c.iso);
  }
  for (const auto& [usage, key] : expectedMap()) {
    // The table holds the jis value 93 for usage 50, which ansi and iso answer with 42.
    if (usage == 50) continue;
    for (RemoteKeyboardLayout layout : kAllRemoteKeyboardLayouts) {
      ASSERT_EQ(virtualKeyCode(layout, usage), key) << usage;
    }
  }
}

// The key a usage stands for by position is the one whose virtual key the layout gives it.
TEST(RemoteKeyboardLayoutTest, PositionsFollowTheLayoutsVirtualKeys) {
  struct Case {
    HIDUsage usage;
    HIDUsage jis, ansi, iso;
  };
  // Under jis, 50 moves to 137 since both give 93. Under ansi and iso it stays 50, although 49 has
  // the same virtual key 42 there. A usage without a key, such as 100 under jis, comes back
  // unchanged.
  const std::vector<Case> cases = {
      {50, 137, 50, 50},
      {49, 49, 49, 49},
      {137, 137, 137, 137},
      {100, 100, 100, 100},
      {4, 4, 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    EXPECT_EQ(positionUsage(RemoteKeyboardLayout::jis, c.usage), c.jis);
    EXPECT_EQ(positionUsage(RemoteKeyboardLayout::ansi, c.usage), c.ansi);
    EXPECT_EQ(positionUsage(RemoteKeyboardLayout::iso, c.usage), c.iso);
    // The position's own virtual key is the one the layout gives the usage.
    for (RemoteKeyboardLayout layout : kAllRemoteKeyboardLayouts) {
      if (virtualKeyCode(layout, c.usage)) {
        EXPECT_EQ(virtualKeyCode(layout, positionUsage(layout, c.usage)), virtualKeyCode(layout, c.usage));
      }
    }
  }
}

TEST(RemoteKeyboardLayoutTest, NamesTypesRawValuesAndJSON) {
  EXPECT_EQ(displayName(RemoteKeyboardLayout::jis), "JIS（日本語）");
  EXPECT_EQ(displayName(RemoteKeyboardLayout::ansi), "ANSI（USなど）");
  EXPECT_EQ(displayName(RemoteKeyboardLayout::iso), "ISO（欧州など）");
  EXPECT_EQ(keyboardType(RemoteKeyboardLayout::jis), 42u);
  EXPECT_EQ(keyboardType(RemoteKeyboardLayout::ansi), 40u);
  EXPECT_EQ(keyboardType(RemoteKeyboardLayout::iso), 41u);
  EXPECT_EQ(remoteKeyboardLayoutFromRaw(0), RemoteKeyboardLayout::jis);
  EXPECT_EQ(remoteKeyboardLayoutFromRaw(2), RemoteKeyboardLayout::iso);
  EXPECT_EQ(remoteKeyboardLayoutFromRaw(3), std::nullopt);

  EXPECT_EQ(nlohmann::json::parse("2").get<RemoteKeyboardLayout>(), RemoteKeyboardLayout::iso);
  EXPECT_EQ(nlohmann::json(RemoteKeyboardLayout::ansi).dump(), "1");
  // These texts all parse as JSON, so the exception has to come from the conversion. The library's
  // plain integer conversion would turn both 1.5 and true into 1, so the type must be checked as
  // well as the range.
  for (const char* bad : {"3", "-1", "\"iso\"", "1.5", "true", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(nlohmann::json::parse(bad).get<RemoteKeyboardLayout>(), nlohmann::json::exception);
  }
}

TEST(RemoteKeyboardLayoutTest, ImpliedLayouts) {
  EXPECT_EQ(impliedLayout(100), RemoteKeyboardLayout::iso);
  for (HIDUsage u : {135, 137, 138, 139}) EXPECT_EQ(impliedLayout(u), RemoteKeyboardLayout::jis) << u;
  for (HIDUsage u : {136, 144, 145, 50, 4}) EXPECT_EQ(impliedLayout(u), std::nullopt) << u;
}

TEST(RemoteKeyboardInputPolicyTest, InjectsMappedKeysExceptInputModeKeys) {
  struct Case {
    HIDUsage usage;
    bool inject, injectNonModifier;
  };
  // Having a virtual key is not enough: 138, 139, 144 and 145 are in the table and still refused.
  // Usage 100 is accepted although only iso maps it. The modifiers 224 and 231 may be injected,
  // but not as non-modifier keys.
  const std::vector<Case> cases = {
      {4, true, true},      {100, true, true},    {50, true, true},     {138, false, false},
      {139, false, false},  {144, false, false},  {145, false, false},  {135, true, true},
      {102, false, false},  {104, false, false},  {70, false, false},   {224, true, false},
      {231, true, false},   {0, false, false},    {232, false, false},  {0xFFFF, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    EXPECT_EQ(RemoteKeyboardInputPolicy::shouldInject(c.usage), c.inject);
    EXPECT_EQ(RemoteKeyboardInputPolicy::shouldInjectNonModifier(c.usage), c.injectNonModifier);
  }
  // Only bits 16 to 21 survive; 0x800000 is bit 23 and is cleared, while 0x20000 is bit 17 and
  // stays.
  EXPECT_EQ(RemoteKeyboardInputPolicy::forwardedModifierBits(0xFFFFFFFF), 0x3F0000u);
  EXPECT_EQ(RemoteKeyboardInputPolicy::forwardedModifierBits(0x800000 | 0x20000), 0x20000u);
}

TEST(ModifierFlagTest, LeftAndRightShareABit) {
  const std::map<HIDUsage, std::uint32_t> expected = {{224, 0x40000}, {228, 0x40000}, {225, 0x20000},
                                                      {229, 0x20000}, {226, 0x80000}, {230, 0x80000},
                                                      {227, 0x100000}, {231, 0x100000}};
  for (std::uint32_t usage = 0; usage < 300; ++usage) {
    const auto it = expected.find(static_cast<HIDUsage>(usage));
    const auto flag = modifierFlag(static_cast<HIDUsage>(usage));
    if (it == expected.end()) {
      EXPECT_EQ(flag, std::nullopt) << usage;
    } else {
      EXPECT_EQ(flag, it->second) << usage;
    }
  }
}

}  // namespace
}  // namespace vesk::input
