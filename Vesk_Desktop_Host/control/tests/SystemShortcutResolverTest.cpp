#include <gtest/gtest.h>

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
