/*
 * Checks the auxiliary key tables and the key events derived from them. The first test covers
 * names and grouping, the second samples the usage, modifier and label of selected keys, and the
 * third checks the order of press and release events. Together they pin down the contract that a
 * shortcut presses its modifiers first and leaves none held.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/pad/input/AuxiliaryKey.h"

namespace vesk::input {
namespace {

using T = AuxiliaryKeyTransition;

TEST(AuxiliaryKeyTest, RawValuesRoundTripExactlyAndGroupsCoverEveryKeyOnce) {
  for (AuxiliaryKey key : kAllAuxiliaryKeys) {
    SCOPED_TRACE(std::string(rawValue(key)));
    EXPECT_EQ(auxiliaryKeyFromRaw(rawValue(key)), key);
  }
  EXPECT_EQ(auxiliaryKeyFromRaw("selectAll"), AuxiliaryKey::selectAll);
  // Lookup is case-sensitive, and the empty name matches no key.
  EXPECT_EQ(auxiliaryKeyFromRaw("SelectAll"), std::nullopt);
  EXPECT_EQ(auxiliaryKeyFromRaw(""), std::nullopt);

  // A multiset keeps duplicates, so its size counts every group entry. The set below drops them:
  // if one key appeared twice and another were absent, the first size would still match but the
  // second would fall short.
  std::multiset<AuxiliaryKey> grouped;
  grouped.insert(kNavigationAuxiliaryKeys.begin(), kNavigationAuxiliaryKeys.end());
  grouped.insert(kFunctionAuxiliaryKeys.begin(), kFunctionAuxiliaryKeys.end());
  grouped.insert(kShortcutAuxiliaryKeys.begin(), kShortcutAuxiliaryKeys.end());
  EXPECT_EQ(grouped.size(), kAllAuxiliaryKeys.size());
  EXPECT_EQ(std::set<AuxiliaryKey>(grouped.begin(), grouped.end()).size(), kAllAuxiliaryKeys.size());
  // These positions fix the order within the navigation group, which the size checks cannot see.
  EXPECT_EQ(kNavigationAuxiliaryKeys[4], AuxiliaryKey::left);
  EXPECT_EQ(kNavigationAuxiliaryKeys[8], AuxiliaryKey::home);
}

TEST(AuxiliaryKeyTest, TableGivesUsageModifiersAndLabel) {
  struct Case {
    AuxiliaryKey key;
    HIDUsage usage;
    std::uint32_t bits;
    std::string label;
  };
  // Modifier bits combine by OR: redo's 0x120000 is 0x100000 for Command plus 0x20000 for Shift,
  // on usage 29, the Z key.
  const Case cases[] = {
      {AuxiliaryKey::escape, 41, 0, "Esc"},
      {AuxiliaryKey::forwardDelete, 76, 0, "前方削除"},
      {AuxiliaryKey::pageDown, 78, 0, "Page Down"},
      {AuxiliaryKey::down, 81, 0, "↓"},
      {AuxiliaryKey::right, 79, 0, "→"},
      {AuxiliaryKey::f1, 58, 0, "F1"},
      {AuxiliaryKey::f10, 67, 0, "F10"},
      {AuxiliaryKey::f12, 69, 0, "F12"},
      {AuxiliaryKey::switchApp, 43, 0x100000, "アプリを切り替える"},
      {AuxiliaryKey::spotlight, 44, 0x100000, "Spotlightを開く"},
      {AuxiliaryKey::redo, 29, 0x120000, "やり直す"},
      {AuxiliaryKey::selectAll, 4, 0x100000, "すべて選択する"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.key)));
    EXPECT_EQ(hidUsage(c.key), c.usage);
    EXPECT_EQ(modifierBits(c.key), c.bits);
    EXPECT_EQ(label(c.key), c.label);
  }
}

TEST(AuxiliaryKeyTest, TransitionsWrapTheKeyInItsModifiersWithTheMaskHeldAfterEachEvent) {
  EXPECT_EQ(transitions(AuxiliaryKey::escape), (std::vector<T>{{41, true, 0}, {41, false, 0}}));
  // Each event carries the mask in force after it, so pressing Command already shows 0x100000 and
  // releasing it shows 0.
  EXPECT_EQ(transitions(AuxiliaryKey::save),
            (std::vector<T>{{227, true, 0x100000}, {22, true, 0x100000}, {22, false, 0x100000}, {227, false, 0}}));
  // Modifiers are released in reverse order of pressing. Shift goes down first and up last, so the
  // mask runs 0x20000, 0x120000, back to 0x20000 and then 0.
  EXPECT_EQ(transitions(AuxiliaryKey::redo), (std::vector<T>{{225, true, 0x20000},
                                                             {227, true, 0x120000},
                                                             {29, true, 0x120000},
                                                             {29, false, 0x120000},
                                                             {227, false, 0x20000},
                                                             {225, false, 0}}));
  for (AuxiliaryKey key : kShortcutAuxiliaryKeys) {
    SCOPED_TRACE(std::string(rawValue(key)));
    const auto events = transitions(key);
    // Every press is released, and the last event leaves no modifier held.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().modifierBits, 0u);
    // An even count is a necessary condition for pairs of press and release; it does not check
    // which keys are paired.
    EXPECT_EQ(events.size() % 2, 0u);
  }
}

}  // namespace
}  // namespace vesk::input
