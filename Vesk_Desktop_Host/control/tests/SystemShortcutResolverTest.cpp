#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Vesk_Desktop_Host/control/DesktopSystemShortcuts.h"
#include "Vesk_Desktop_Host/control/SystemShortcutResolver.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/threads/ThreadSerialQueue.h"
#include "core/runtime/tests/QueueStallMeter.h"

namespace vesk::host {
namespace {

using input::MacSystemGesture;
using input::MacSystemShortcut;
using input::MacSystemShortcutSetting;
using runtime::PropertyValue;
using namespace std::chrono_literals;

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

// A desktop gives every shortcut it has: a gesture missing from it has none (never
// the built-in default), and only then does the system have no shortcut of its own for it.
TEST(DesktopSystemShortcutsTest, VerifyThatTheDesktopsBindingsAreAllItsShortcuts) {
  namespace keys = platform::keybindings;
  keys::DesktopKeyBindingTable table;
  table.previousDesktop = keys::KeyBinding{0xff51 /* Left */, keys::controlModifier | keys::altModifier};
  table.nextDesktop = keys::KeyBinding{'D', keys::superModifier | keys::shiftModifier};
  table.overview = keys::KeyBinding{0x1008ff4a /* XF86LaunchA: no key of ours */, 0};
  DesktopSystemShortcuts desktop(std::make_unique<keys::FixedDesktopKeyBindings>(table));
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

// Bindings that count their readings and, when asked to, block each one until let go: a desktop
// whose X server or configuration file answers slowly.
class CountingBindings final : public platform::keybindings::DesktopKeyBindings {
 public:
  platform::keybindings::DesktopKeyBindingTable read() override {
    std::unique_lock lock(mutex);
    ++reads;
    changed.notify_all();
    changed.wait(lock, [this] { return !blocking; });
    return table;
  }
  void release() {
    std::lock_guard lock(mutex);
    blocking = false;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  platform::keybindings::DesktopKeyBindingTable table;
  int reads = 0;
  bool blocking = false;
};

// Verify that with a reading queue the bindings are never read on the main executor: the
// shortcuts are the last reading's, each call starts one reading (one at a time, however often it is
// asked), and a change applies once a reading saw it.
TEST(DesktopSystemShortcutsTest, VerifyThatTheBindingsAreReadOffTheMainExecutorOneReadingAtATime) {
  namespace keys = platform::keybindings;
  runtime::ManualExecutor main;
  runtime::ManualExecutor reads;
  auto owned = std::make_unique<CountingBindings>();
  CountingBindings& bindings = *owned;
  bindings.table.nextDesktop = keys::KeyBinding{0xff53 /* Right */, keys::controlModifier};
  DesktopSystemShortcuts desktop(std::move(owned), main, reads);
  EXPECT_EQ(bindings.reads, 0) << "the first reading is not made in place";
  // How many gestures have a shortcut; each ask starts a reading when none runs.
  const auto entries = [&] {
    std::size_t count = 0;
    for (const MacSystemGesture gesture : {MacSystemGesture::previousDesktop, MacSystemGesture::nextDesktop,
                                           MacSystemGesture::missionControl, MacSystemGesture::applicationWindows}) {
      if (desktop.gestureShortcut(gesture, input::defaultShortcut(gesture))) ++count;
    }
    return count;
  };
  EXPECT_EQ(entries(), 0u) << "nothing read yet";
  EXPECT_EQ(entries(), 0u);
  reads.runUntilIdle();
  main.runUntilIdle();
  EXPECT_EQ(bindings.reads, 1) << "asked three times while one reading ran";
  EXPECT_EQ(entries(), 1u);
  bindings.table.previousDesktop = keys::KeyBinding{0xff51 /* Left */, keys::controlModifier};
  EXPECT_EQ(entries(), 1u) << "the change is not read yet";
  reads.runUntilIdle();
  main.runUntilIdle();
  EXPECT_EQ(entries(), 2u);
}

// Verify that bindings whose reading blocks for seconds keep the main queue's longest stall far
// under that (printed) while desktop gestures ask for a shortcut every 5 ms.
TEST(DesktopSystemShortcutsTest, VerifyThatASlowDesktopNeverStallsTheMainQueue) {
  auto owned = std::make_unique<CountingBindings>();
  CountingBindings& bindings = *owned;
  bindings.blocking = true;
  platform::threads::ThreadSerialQueue main("main");
  platform::threads::ThreadSerialQueue reads("key-bindings");  // ends first: its last job still reaches `main`
  std::unique_ptr<DesktopSystemShortcuts> desktop;
  main.sync([&] { desktop = std::make_unique<DesktopSystemShortcuts>(std::move(owned), main, reads); });
  runtime::QueueStallMeter meter(main);
  std::atomic<int> asked{0};
  const runtime::TimerId gestures = main.postRepeating(5ms, 0ms, [&] {
    (void)desktop->gestureShortcut(MacSystemGesture::nextDesktop, MacSystemShortcut{124, 0x240000});
    asked.fetch_add(1);
  });
  std::this_thread::sleep_for(runtime::kOtherSideHeld);
  meter.stop();
  bindings.release();
  main.cancel(gestures);
  meter.print("the desktop's key bindings are slow to read");
  EXPECT_LT(meter.longestStall(), runtime::kStallBound);
  EXPECT_GT(asked.load(), 50);
  main.sync([&] { desktop.reset(); });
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
