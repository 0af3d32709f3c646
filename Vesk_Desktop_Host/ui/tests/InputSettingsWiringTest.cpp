#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/ui/HostInputSettingsWiring.h"
#include "core/input/JISKeyboardMap.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/PreferencesStore.h"

namespace vesk::host::ui {
namespace {

using namespace std::chrono_literals;
using input::InputModeIntent;

// Counts the system's readings: a reading asks for every gesture's shortcut once.
class CountingHotKeys final : public SymbolicHotKeySource {
 public:
  std::optional<input::MacSystemShortcutSetting> gestureShortcut(input::MacSystemGesture gesture,
                                                                 input::MacSystemShortcut) override {
    if (gesture == input::MacSystemGesture::previousDesktop) ++reads;
    return std::nullopt;
  }
  int reads = 0;
};

class OneSource final : public platform::inputsources::InputSources {
 public:
  explicit OneSource(bool* closed = nullptr) : closed_(closed) {}
  ~OneSource() override {
    if (closed_) *closed_ = true;
  }
  std::optional<platform::inputsources::InputSource> current() override { return std::nullopt; }
  std::vector<platform::inputsources::InputSource> selectCapable() override {
    platform::inputsources::InputSource us;
    us.id = "xkb:us::eng";
    us.localizedName = "English (US)";
    us.languages = {"en"};
    return {us};
  }
  std::int32_t select(const std::string&) override { return 0; }

 private:
  bool* closed_;
};

// Verify that askings while the system's reading runs join it (one reading), that each asking
// answers at its budget when the reading has not come back (the window then shows what it knew),
// that the reading's late answer still updates what the window reads, and that the sources are
// opened once, on the reads queue.
TEST(InputSettingsWiringTest, VerifyThatAskingsJoinTheRunningReadingAndAnswerAtTheirBudget) {
  runtime::ManualExecutor main;
  runtime::ManualExecutor reads;
  runtime::MemoryPreferencesStore defaults;
  CountingHotKeys system;
  int opens = 0;
  HostInputSettingsServices services = hostInputSettingsServices(
      defaults, system,
      [&opens]() -> std::unique_ptr<platform::inputsources::InputSources> {
        ++opens;
        return std::make_unique<OneSource>();
      },
      main, reads, 1000ms);

  int answers = 0;
  services.refreshSystem([&] { ++answers; });
  main.advance(400ms);
  services.refreshSystem([&] { ++answers; });
  EXPECT_EQ(reads.pendingCount(), 1u) << "the second asking joins the first";
  EXPECT_EQ(opens, 0) << "nothing is read on the main thread";
  main.advance(600ms);
  EXPECT_EQ(answers, 1) << "the first asking answers at its budget";
  main.advance(400ms);
  EXPECT_EQ(answers, 2) << "the joined asking answers at its own budget";
  EXPECT_TRUE(services.selectCapableSources(InputModeIntent::latin).empty()) << "nothing known yet";

  services.refreshSystem([&] { ++answers; });
  EXPECT_EQ(reads.pendingCount(), 1u) << "the reading still runs: joined, not queued again";
  reads.runUntilIdle();
  EXPECT_EQ(system.reads, 1);
  EXPECT_EQ(opens, 1);
  main.runUntilIdle();
  EXPECT_EQ(answers, 3);
  ASSERT_EQ(services.selectCapableSources(InputModeIntent::latin).size(), 1u);
  EXPECT_EQ(services.selectCapableSources(InputModeIntent::latin)[0].name, "English (US)");
  main.advance(2s);
  EXPECT_EQ(answers, 3) << "an answered asking answers once";

  services.refreshSystem([&] { ++answers; });
  reads.runUntilIdle();
  main.runUntilIdle();
  EXPECT_EQ(answers, 4);
  EXPECT_EQ(system.reads, 2);
  EXPECT_EQ(opens, 1) << "the sources are opened once";
}

// A desktop that gives its shortcuts per gesture, binding only the next desktop.
class DesktopShortcuts final : public SymbolicHotKeySource {
 public:
  std::optional<input::MacSystemShortcutSetting> gestureShortcut(input::MacSystemGesture gesture,
                                                                 input::MacSystemShortcut) override {
    if (gesture != input::MacSystemGesture::nextDesktop) return std::nullopt;
    return input::MacSystemShortcutSetting::enabled({.virtualKey = 124, .modifierBits = input::kControlFlag});
  }
  bool listsEveryBinding() const override { return true; }
};

// Verify that once the desktop's reading is in, the window shows the shortcuts the desktop gives
// per gesture, and that a gesture the desktop does not bind shows none.
TEST(InputSettingsWiringTest, VerifyThatTheWindowShowsTheShortcutsTheDesktopGivesPerGesture) {
  runtime::ManualExecutor main;
  runtime::ManualExecutor reads;
  runtime::MemoryPreferencesStore defaults;
  DesktopShortcuts system;
  HostInputSettingsServices services = hostInputSettingsServices(
      defaults, system, [] { return std::unique_ptr<platform::inputsources::InputSources>(); }, main, reads, 1000ms);
  services.refreshSystem([] {});
  reads.runUntilIdle();
  main.runUntilIdle();
  EXPECT_EQ(services.resolveSystemShortcut(input::MacSystemGesture::nextDesktop),
            input::MacSystemShortcutSetting::enabled({.virtualKey = 124, .modifierBits = input::kControlFlag}));
  EXPECT_EQ(services.resolveSystemShortcut(input::MacSystemGesture::previousDesktop).kind,
            input::MacSystemShortcutSetting::Kind::disabled);
}

// Verify that the sources are closed on the reads queue when the services go, never on the
// main thread (closing them talks to their process).
TEST(InputSettingsWiringTest, VerifyThatTheSourcesAreClosedOnTheReadsQueue) {
  runtime::ManualExecutor main;
  runtime::ManualExecutor reads;
  runtime::MemoryPreferencesStore defaults;
  CountingHotKeys system;
  bool closed = false;
  {
    HostInputSettingsServices services = hostInputSettingsServices(
        defaults, system,
        [&closed]() -> std::unique_ptr<platform::inputsources::InputSources> {
          return std::make_unique<OneSource>(&closed);
        },
        main, reads, 1000ms);
    services.refreshSystem([] {});
    reads.runUntilIdle();
    main.runAll();
  }
  EXPECT_FALSE(closed) << "not on the thread the services ended on";
  reads.runUntilIdle();
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace vesk::host::ui
