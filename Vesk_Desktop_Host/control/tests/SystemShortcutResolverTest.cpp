#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/control/DesktopSymbolicHotKeys.h"
#include "Vesk_Desktop_Host/control/SystemShortcutResolver.h"

namespace vesk::host {
namespace {

using input::MacSystemGesture;
using input::MacSystemShortcut;
using input::MacSystemShortcutSetting;
using runtime::PropertyValue;

class ScriptedHotKeys final : public SymbolicHotKeySource {
 public:
  std::optional<PropertyValue> symbolicHotKeys() override {
    ++reads;
    return table;
  }
  std::optional<PropertyValue> table;
  int reads = 0;
};

PropertyValue entry(bool enabled, std::int64_t key, std::int64_t bits) {
  return PropertyValue(PropertyValue::Dictionary{
      {"enabled", PropertyValue(enabled)},
      {"value", PropertyValue(PropertyValue::Dictionary{
                    {"type", PropertyValue("standard")},
                    {"parameters", PropertyValue(PropertyValue::Array{65535, key, bits})}})}});
}

class SystemShortcutResolverTest : public ::testing::Test {
 protected:
  runtime::MemoryPreferencesStore defaults;
  ScriptedHotKeys system;
  SystemShortcutResolver resolver{defaults, system};
};

TEST_F(SystemShortcutResolverTest, VerifyThatADisabledOverrideWinsOverAUsableSystemEntry) {
  system.table = PropertyValue(PropertyValue::Dictionary{{"32", entry(true, 126, 0x40000)}});
  ASSERT_TRUE(defaults.set("vesk.systemShortcut.missionControl",
                           PropertyValue(PropertyValue::Dictionary{{"enabled", PropertyValue(false)}}))
                  .ok());
  EXPECT_EQ(resolver.resolveSystemShortcut(MacSystemGesture::missionControl), MacSystemShortcutSetting::disabled());
  EXPECT_EQ(system.reads, 0);
}

TEST_F(SystemShortcutResolverTest, VerifyThatTheSystemTableAndDefaultsApplyWithoutAnOverride) {
  system.table = PropertyValue(PropertyValue::Dictionary{{"81", PropertyValue("not a dictionary")},
                                                         {"33", entry(true, 125, 0x40000)}});
  EXPECT_EQ(resolver.resolveSystemShortcut(MacSystemGesture::previousDesktop),
            MacSystemShortcutSetting::enabled(MacSystemShortcut{123, 0x240000}));
  EXPECT_EQ(resolver.resolveSystemShortcut(MacSystemGesture::nextDesktop), MacSystemShortcutSetting::invalid());
  EXPECT_EQ(resolver.resolveSystemShortcut(MacSystemGesture::applicationWindows),
            MacSystemShortcutSetting::enabled(MacSystemShortcut{125, 0x40000}));
  system.table.reset();
  EXPECT_EQ(resolver.resolveSystemShortcut(MacSystemGesture::nextDesktop),
            MacSystemShortcutSetting::enabled(MacSystemShortcut{124, 0x240000}));
  // A non-dictionary override counts as none.
  ASSERT_TRUE(defaults.set("vesk.systemShortcut.nextDesktop", PropertyValue(7)).ok());
  EXPECT_EQ(resolver.resolveSystemShortcut(MacSystemGesture::nextDesktop),
            MacSystemShortcutSetting::enabled(MacSystemShortcut{124, 0x240000}));
}

TEST_F(SystemShortcutResolverTest, VerifyThatStoringWritesTheHotKeyFormAndNoneRemovesIt) {
  ASSERT_TRUE(resolver.storeSystemShortcut(MacSystemShortcut{124, 0x40000}, MacSystemGesture::nextDesktop));
  const auto stored = defaults.get("vesk.systemShortcut.nextDesktop");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, entry(true, 124, 262144));
  EXPECT_EQ(resolver.resolveSystemShortcut(MacSystemGesture::nextDesktop),
            MacSystemShortcutSetting::enabled(MacSystemShortcut{124, 0x40000}));
  ASSERT_TRUE(resolver.storeSystemShortcut(std::nullopt, MacSystemGesture::nextDesktop));
  EXPECT_FALSE(defaults.get("vesk.systemShortcut.nextDesktop").has_value());
}

// A desktop's own table lists every shortcut it has: a gesture missing from it has none (never
// the built-in default), and only then does the system have no shortcut of its own for it.
TEST(DesktopSymbolicHotKeysTest, VerifyThatTheDesktopsBindingsAreTheWholeTable) {
  namespace keys = platform::keybindings;
  keys::DesktopKeyBindingTable table;
  table.previousDesktop = keys::KeyBinding{0xff51 /* Left */, keys::controlModifier | keys::altModifier};
  table.nextDesktop = keys::KeyBinding{'D', keys::superModifier | keys::shiftModifier};
  table.overview = keys::KeyBinding{0x1008ff4a /* XF86LaunchA: no key of ours */, 0};
  DesktopSymbolicHotKeys desktop(std::make_unique<keys::FixedDesktopKeyBindings>(table));
  runtime::MemoryPreferencesStore defaults;
  SystemShortcutResolver resolver{defaults, desktop};
  EXPECT_EQ(resolver.resolveSystemShortcut(MacSystemGesture::previousDesktop),
            MacSystemShortcutSetting::enabled(MacSystemShortcut{123, 0xC0000}));
  EXPECT_EQ(resolver.resolveSystemShortcut(MacSystemGesture::nextDesktop),
            MacSystemShortcutSetting::enabled(MacSystemShortcut{2, 0x120000}));
  for (const MacSystemGesture gesture : {MacSystemGesture::missionControl, MacSystemGesture::applicationWindows}) {
    EXPECT_EQ(resolver.resolveSystemShortcut(gesture), MacSystemShortcutSetting::disabled());
    EXPECT_TRUE(resolver.systemHasNoShortcut(gesture));
  }
  EXPECT_FALSE(resolver.systemHasNoShortcut(MacSystemGesture::nextDesktop));
  // The user's own choice still wins, and then the system is not asked its way.
  ASSERT_TRUE(resolver.storeSystemShortcut(MacSystemShortcut{18, 0x40000}, MacSystemGesture::missionControl));
  EXPECT_EQ(resolver.resolveSystemShortcut(MacSystemGesture::missionControl),
            MacSystemShortcutSetting::enabled(MacSystemShortcut{18, 0x40000}));
  EXPECT_FALSE(resolver.systemHasNoShortcut(MacSystemGesture::missionControl));

  // Where a missing entry means the default, the system always has a shortcut.
  ScriptedHotKeys none;
  SystemShortcutResolver lenient{defaults, none};
  EXPECT_FALSE(lenient.systemHasNoShortcut(MacSystemGesture::applicationWindows));
}

TEST(DesktopShortcutKeyEventsTest, VerifyThatModifiersWrapTheKeyInPressOrder) {
  const auto describe = [](std::uint16_t key, std::uint64_t bits) {
    std::vector<std::string> lines;
    const auto events = desktopShortcutKeyEvents(key, bits);
    if (!events) return lines;
    for (const auto& e : *events) {
      lines.push_back(std::string(e.type == platform::events::EventType::keyDown ? "down " : "up ") +
                      std::to_string(e.virtualKey) + " " + std::to_string(e.flags));
    }
    return lines;
  };
  EXPECT_EQ(describe(18, 0x40000),
            (std::vector<std::string>{"down 59 262144", "down 18 262144", "up 18 262144", "up 59 0"}));
  EXPECT_EQ(describe(18, 0x120000),
            (std::vector<std::string>{"down 56 131072", "down 55 1179648", "down 18 1179648", "up 18 1179648",
                                      "up 55 131072", "up 56 0"}));
  EXPECT_FALSE(desktopShortcutKeyEvents(18, 0x240000).has_value());
  EXPECT_FALSE(desktopShortcutKeyEvents(56, 0x40000).has_value());
  EXPECT_FALSE(desktopShortcutKeyEvents(128, 0x40000).has_value());
  EXPECT_FALSE(desktopShortcutKeyEvents(18, 0).has_value());
}

}  // namespace
}  // namespace vesk::host
