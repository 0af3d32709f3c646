/*
 * Checks that what is saved through HostInputSettingsModel reaches the code that acts on it. The
 * link between the two is the preferences store: the settings model writes to it, and the
 * session's control receiver or the AppleInputModeAdapter reads from the same one. The results are
 * observed at the far end, as recorded key events or as selections made on in-memory input
 * sources.
 */
#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/control/AppleInputModeAdapter.h"
#include "Vesk_Desktop_Host/control/tests/ControlTestSupport.h"
#include "Vesk_Desktop_Host/ui/HostInputSettingsWiring.h"
#include "platform/inputsources/MemoryInputSources.h"

namespace vesk::host::ui {
namespace {

using input::InputModeIntent;
using input::MacSystemGesture;
using input::MacSystemShortcut;

// The settings and a session's control receiver over one user-defaults store, as the desktop
// application wires them: what the owner saves in the settings is what the next session posts.
class SettingsNextSessionTest : public ::testing::Test {
 protected:
  // Negotiates before it sends the gesture, so a test calls it once for each fixture. It returns
  // the events recorded by that fixture's poster.
  std::vector<platform::events::SyntheticEvent> runGesture(host::testing::ControlFixture& session) {
    session.negotiate();
    wire::VeskWire_SystemGesture gesture;
    gesture.set_kind(wire::SYSTEM_GESTURE_KIND_NEXT_DESKTOP);
    session.sendReliable(session.envelope(gesture, 2));
    return session.poster.events();
  }
};

TEST_F(SettingsNextSessionTest, VerifyThatASavedShortcutIsPostedByTheNextSessionAndFollowSystemRestoresTheDefault) {
  host::testing::ControlFixture first;
  auto before = runGesture(first);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before[0].virtualKey, 124);

  // The next session runs over the same store the settings write to.
  host::testing::ControlFixture next;
  // This test is only about shortcuts, so the settings get no input sources.
  HostInputSettingsModel settings(next.defaults, hostInputSettingsServices(next.shortcuts, nullptr));
  settings.specify(MacSystemGesture::nextDesktop);
  auto editor = settings.makeEditor();
  ASSERT_TRUE(editor);
  editor->selectKey(17);  // T
  editor->setModifier(0x40000, false);
  editor->setModifier(0x80000, true);
  settings.editorCompleted(editor->save());
  EXPECT_EQ(settings.rows()[1].status, "使用可能");

  const auto events = runGesture(next);
  // T pressed and released with option held.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].virtualKey, 17);
  // The mask keeps the four bits 0x20000, 0x40000, 0x80000 and 0x100000. Equality with 0x80000
  // therefore also shows that the control bit cleared in the editor is gone.
  EXPECT_EQ(events[0].flags & 0x1E0000u, 0x80000u);

  host::testing::ControlFixture third;
  HostInputSettingsModel again(third.defaults, hostInputSettingsServices(third.shortcuts, nullptr));
  // Each fixture has a store of its own, so the saved override is copied into the third one.
  // Without it, following the system would have nothing to undo and the last check would prove
  // nothing.
  ASSERT_TRUE(third.defaults.set(SystemShortcutResolver::overrideKey(MacSystemGesture::nextDesktop),
                                 *next.defaults.get(SystemShortcutResolver::overrideKey(MacSystemGesture::nextDesktop)))
                  .ok());
  again.followSystem(MacSystemGesture::nextDesktop);
  const auto restored = runGesture(third);
  ASSERT_FALSE(restored.empty());
  EXPECT_EQ(restored[0].virtualKey, 124);
}

TEST_F(SettingsNextSessionTest, VerifyThatTheChosenInputSourceIsSelectedByTheNextSwitch) {
  runtime::ManualExecutor main;
  platform::inputsources::MemoryInputSources sources;
  using platform::inputsources::InputSource;
  // Two sources offer Japanese, so the test can tell the owner's choice from just any Japanese
  // source.
  sources.setInstalled({InputSource{"xkb:us:", {"en"}, std::nullopt, "English (US)"},
                        InputSource{"xkb:jp:", {"ja"}, std::nullopt, "Japanese"},
                        InputSource{"xkb:jp:kana", {"ja"}, std::nullopt, "Japanese (Kana)"}});
  sources.setCurrent(InputSource{"xkb:us:", {"en"}, std::nullopt, "English (US)"});
  runtime::MemoryPreferencesStore defaults;
  NoSymbolicHotKeys system;
  SystemShortcutResolver shortcuts(defaults, system);
  HostInputSettingsModel settings(defaults, hostInputSettingsServices(shortcuts, &sources));
  const auto options = settings.options(InputModeIntent::japanese);
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[2], (HostInputSettingsModel::PickerOption{"Japanese (Kana)", "xkb:jp:kana"}));
  ASSERT_TRUE(settings.setSource(InputModeIntent::japanese, options[2].value));

  platform::events::RecordingEventPoster poster;
  // The adapter gets the same store and the same sources as the settings; the choice passes
  // through the store alone.
  AppleInputModeAdapter adapter(main, sources, poster, defaults);
  runtime::Task<input::ApplyResult> task = adapter.apply(InputModeIntent::japanese);
  task.start(main);
  main.runAll();
  ASSERT_TRUE(task.done());
  ASSERT_FALSE(sources.selections().empty());
  // Only the last selection counts, so the adapter may select others on the way.
  EXPECT_EQ(sources.selections().back(), "xkb:jp:kana");
}

}  // namespace
}  // namespace vesk::host::ui
