/*
 * Checks the input section of the settings window against in-memory data: a model that lists the
 * desktop gestures with their shortcuts and input sources, an editor for one shortcut, and a rule
 * that turns key presses into captures. The fixture supplies the model with callbacks over two
 * maps, so a test changes the system or the overrides and then looks at what the model reports. A
 * second fixture adds a deferred refresh whose answers wait in a list until the test releases
 * them. The editor and recorder tests need no fixture, since they work on key codes and modifier
 * bits alone.
 */
#include <gtest/gtest.h>

#include <map>

#include "Vesk_Desktop_Host/ui/HostInputSettingsModel.h"
#include "Vesk_Desktop_Host/ui/ShortcutEditorModel.h"
#include "Vesk_Desktop_Host/ui/ShortcutRecorderRule.h"

namespace vesk::host::ui {
namespace {

using input::InputModeIntent;
using input::MacSystemGesture;
using input::MacSystemShortcut;
using input::MacSystemShortcutSetting;
using Kind = ShortcutCapture::Kind;

// The system's settings as the resolver would report them, with the user's overrides on top.
class InputSettingsTest : public ::testing::Test {
 protected:
  // The lambdas hold the fixture's address and look into its maps when called, so a test may
  // change the maps after the model is built. The model is a local of the test body and is
  // therefore gone before the fixture is.
  HostInputSettingsServices services() {
    HostInputSettingsServices s;
    s.resolveSystemShortcut = [this](MacSystemGesture g) {
      // The lookup order carries the meaning: an override wins over the system's entry, and the
      // default applies only when neither map knows the gesture. An overridden gesture is thus
      // reported as enabled even if the system has it disabled.
      if (const auto it = overrides.find(g); it != overrides.end()) return MacSystemShortcutSetting::enabled(it->second);
      if (const auto it = system.find(g); it != system.end()) return it->second;
      return MacSystemShortcutSetting::enabled(input::defaultShortcut(g));
    };
    s.storeSystemShortcut = [this](std::optional<MacSystemShortcut> shortcut, MacSystemGesture g) {
      // Counts calls, including those that clear an override, so a zero proves that the model
      // never reached the store.
      ++stores;
      // An empty optional means going back to the system: the override is erased, and the next
      // resolve falls through to the system map or the default.
      if (shortcut) overrides[g] = *shortcut;
      else overrides.erase(g);
      return true;
    };
    s.selectCapableSources = [](InputModeIntent mode) {
      using Choice = HostInputSettingsServices::SourceChoice;
      // The two modes return lists of different length, one entry against two, so a picker that
      // asked for the wrong mode would show up in its option count.
      if (mode == InputModeIntent::japanese) return std::vector<Choice>{{"jp+kana", "日本語 (かな)"}};
      return std::vector<Choice>{{"us", "English (US)"}, {"jp", "Japanese"}};
    };
    return s;
  }

  std::map<MacSystemGesture, MacSystemShortcut> overrides;
  // Holds only the gestures a test has changed; a gesture without an entry resolves to its enabled
  // default shortcut.
  std::map<MacSystemGesture, MacSystemShortcutSetting> system;
  int stores = 0;
  runtime::MemoryPreferencesStore defaults;
};

TEST_F(InputSettingsTest, VerifyThatRowsReadTheirStatusAndCarryTheRevisionInTheirIdentity) {
  HostInputSettingsModel model(defaults, services());
  auto rows = model.rows();
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) EXPECT_EQ(row.status, "使用可能");
  EXPECT_EQ(rows[0].title, "前のデスクトップ");
  EXPECT_EQ(rows[2].title, "すべてのウインドウ");
  EXPECT_EQ(rows[3].title, "アプリのウインドウ");
  // The identity joins the gesture's name and the revision. With a fresh model at revision 0 it
  // ends in -0, and after one activation the same row ends in -1, so it counts as a new row.
  EXPECT_EQ(rows[2].identity, "missionControl-0");

  system[MacSystemGesture::nextDesktop] = MacSystemShortcutSetting::disabled();
  system[MacSystemGesture::missionControl] = MacSystemShortcutSetting::invalid();
  model.applicationDidBecomeActive();
  rows = model.rows();
  EXPECT_EQ(rows[1].status, "デスクトップの設定で無効になっています");
  EXPECT_EQ(rows[2].status, "設定を読み取れません。組み合わせを指定してください");
  EXPECT_EQ(rows[2].identity, "missionControl-1");
}

TEST_F(InputSettingsTest, VerifyThatTheEditorStartsFromTheCurrentShortcutOrTheDefaultWithoutTheNumericPadBit) {
  HostInputSettingsModel model(defaults, services());
  // No gesture has been specified yet, so there is nothing to edit and the optional is empty.
  EXPECT_FALSE(model.makeEditor().has_value());
  system[MacSystemGesture::nextDesktop] = MacSystemShortcutSetting::disabled();
  model.specify(MacSystemGesture::nextDesktop);
  auto editor = model.makeEditor();
  ASSERT_TRUE(editor);
  // A disabled setting offers no shortcut to start from, so the editor takes the default for the
  // gesture: key 124, the right arrow, with 0x40000.
  EXPECT_EQ(editor->key(), 124);
  EXPECT_EQ(editor->flags(), 0x40000u);
  // 0x300000 is 0x100000 plus the numeric pad bit 0x200000. The editor clears the latter, which
  // leaves the 0x100000 expected below.
  overrides[MacSystemGesture::missionControl] = {40, 0x300000};
  model.specify(MacSystemGesture::missionControl);
  editor = model.makeEditor();
  EXPECT_EQ(editor->gesture(), MacSystemGesture::missionControl);
  EXPECT_EQ(editor->key(), 40);
  EXPECT_EQ(editor->flags(), 0x100000u);
}

TEST_F(InputSettingsTest, VerifyThatSavingStoresCancellingDoesNotAndBothCloseAndRefresh) {
  HostInputSettingsModel model(defaults, services());
  model.specify(MacSystemGesture::previousDesktop);
  // An empty result is a cancel: nothing is stored, yet recording ends and the revision still goes
  // from 0 to 1.
  model.editorCompleted(std::nullopt);
  EXPECT_EQ(stores, 0);
  EXPECT_FALSE(model.recording());
  EXPECT_EQ(model.revision(), 1);

  model.specify(MacSystemGesture::previousDesktop);
  model.editorCompleted(MacSystemShortcut{0, 0x180000});
  EXPECT_EQ(stores, 1);
  EXPECT_EQ(overrides.at(MacSystemGesture::previousDesktop), (MacSystemShortcut{0, 0x180000}));
  EXPECT_FALSE(model.recording());
  EXPECT_EQ(model.revision(), 2);

  // Following the system goes through the same store callback with an empty shortcut, and it
  // raises the revision as a save does.
  model.followSystem(MacSystemGesture::previousDesktop);
  EXPECT_FALSE(overrides.contains(MacSystemGesture::previousDesktop));
  EXPECT_EQ(model.revision(), 3);
}

TEST_F(InputSettingsTest, VerifyThatAutomaticStoresTheEmptyStringAndPickersListTheSources) {
  HostInputSettingsModel model(defaults, services());
  EXPECT_EQ(model.source(InputModeIntent::japanese), "");
  EXPECT_FALSE(defaults.get("vesk.ime.preferred.japanese"));
  const auto latin = model.options(InputModeIntent::latin);
  // The automatic choice comes first and the sources follow in the order given: 1 + 2 for latin, 1
  // + 1 for japanese.
  ASSERT_EQ(latin.size(), 3u);
  EXPECT_EQ(latin[0], (HostInputSettingsModel::PickerOption{"自動（使用中のIMEを優先）", ""}));
  EXPECT_EQ(latin[2], (HostInputSettingsModel::PickerOption{"Japanese", "jp"}));
  EXPECT_EQ(model.options(InputModeIntent::japanese).size(), 2u);

  ASSERT_TRUE(model.setSource(InputModeIntent::latin, "us"));
  EXPECT_EQ(*defaults.get("vesk.ime.preferred.latin")->stringValue(), "us");
  ASSERT_TRUE(model.setSource(InputModeIntent::latin, ""));
  // Going back to automatic leaves the key in the store with a string value instead of removing
  // it, unlike the untouched japanese key above, which has no entry at all.
  const auto stored = defaults.get("vesk.ime.preferred.latin");
  ASSERT_TRUE(stored && stored->stringValue());
  EXPECT_EQ(*stored->stringValue(), "");
}

TEST_F(InputSettingsTest, VerifyThatTheKeyboardSettingsAreALinkWhereTheyOpenAndElseSayWhereTheyAre) {
  // Where the desktop has a program for its keyboard settings the line is a link that starts it;
  // elsewhere it is a plain line that names where the desktop's shortcuts are changed. Neither
  // speaks of another system's settings.
  HostInputSettingsModel without(defaults, services());
  // The plain services leave openKeyboardSettings unset. That alone decides the form of the line,
  // and it makes the open call return false.
  const HostInputSettingsModel::KeyboardSettingsLine plain = without.keyboardSettingsLine();
  EXPECT_FALSE(plain.opens);
  EXPECT_EQ(plain.text, HostInputSettingsModel::kKeyboardSettingsPlace);
  EXPECT_NE(plain.text.find("rc.xml"), std::string::npos);
  EXPECT_FALSE(without.openKeyboardSettings());

  int opened = 0;
  HostInputSettingsServices withProgram = services();
  withProgram.openKeyboardSettings = [&opened] { ++opened; };
  HostInputSettingsModel with(defaults, std::move(withProgram));
  const HostInputSettingsModel::KeyboardSettingsLine link = with.keyboardSettingsLine();
  EXPECT_TRUE(link.opens);
  EXPECT_EQ(link.text, HostInputSettingsModel::kKeyboardSettingsTitle);
  EXPECT_EQ(opened, 0) << "showing the line opens nothing";
  EXPECT_TRUE(with.openKeyboardSettings());
  EXPECT_EQ(opened, 1);
  // Both wordings must name the desktop's keyboard settings, whichever form the line takes.
  for (const auto& line : {plain, link}) {
    EXPECT_EQ(line.text.find("Mac"), std::string::npos) << line.text;
    EXPECT_NE(line.text.find("デスクトップのキーボード設定"), std::string::npos) << line.text;
  }
}

TEST_F(InputSettingsTest, VerifyThatEachActivationRaisesTheRevisionByExactlyOne) {
  HostInputSettingsModel model(defaults, services());
  model.applicationDidBecomeActive();
  EXPECT_EQ(model.revision(), 1);
  model.applicationDidBecomeActive();
  EXPECT_EQ(model.revision(), 2);
}

// --- Editor and recorder rule -----------------------------------------------------------------------

TEST(ShortcutEditorTest, VerifyThatTheKeyChoicesAreTheFortySixKeysOfTheKeyMap) {
  const auto& choices = ShortcutEditorModel::keyChoices();
  ASSERT_EQ(choices.size(), 46u);
  // Pins nine names to their key codes; other names in the list pass through the loop unchecked.
  const std::map<std::string, std::uint16_t> expected = {{"←", 123}, {"↑", 126}, {"Return", 36}, {"A", 0},
                                                         {"K", 40},  {"Z", 6},   {"F1", 122},    {"F5", 96},
                                                         {"F12", 111}};
  for (const auto& choice : choices) {
    if (const auto it = expected.find(choice.name); it != expected.end()) {
      EXPECT_EQ(choice.virtualKey, it->second);
    }
  }
  // Positions matter as well as names, because the editor reports its selection as an index into
  // the options.
  EXPECT_EQ(choices[7].name, "Return");
  EXPECT_EQ(choices[8].name, "A");
  EXPECT_EQ(choices[45].name, "F12");
}

TEST(ShortcutEditorTest, VerifyThatARecordedKeyOutsideTheListAddsTheRecordedKeyOption) {
  ShortcutEditorModel editor(MacSystemGesture::nextDesktop, 124, 0x40000);
  EXPECT_EQ(editor.pickerOptions().size(), 46u);
  EXPECT_EQ(editor.pickerOptions()[editor.selectedOption()].name, "→");
  // The result is empty while the editor should stay open; a recorded shortcut only updates the
  // key and flags.
  EXPECT_FALSE(editor.recorded({Kind::shortcut, {96, 0x40000}}));
  EXPECT_EQ(editor.pickerOptions()[editor.selectedOption()].name, "F5");
  // Key 50 is not among the 46 choices, so an extra option is appended at index 46 to give the
  // picker something to select.
  EXPECT_FALSE(editor.recorded({Kind::shortcut, {50, 0x100000}}));
  const auto options = editor.pickerOptions();
  ASSERT_EQ(options.size(), 47u);
  EXPECT_EQ(options.back(), (ShortcutEditorModel::KeyChoice{"記録したキー", 50}));
  EXPECT_EQ(editor.selectedOption(), 46u);
}

TEST(ShortcutEditorTest, VerifyThatTogglesTouchOnlyTheirBitAndRecordingDropsTheNumericPadBit) {
  ShortcutEditorModel editor(MacSystemGesture::missionControl, 123, 0x40000);
  editor.setModifier(0x800000, true);
  EXPECT_EQ(editor.flags(), 0x840000u);
  editor.setModifier(0x800000, false);
  EXPECT_EQ(editor.flags(), 0x40000u);
  EXPECT_EQ(editor.save(), (MacSystemShortcut{123, 0x40000}));
  // 0x260000 without the numeric pad bit 0x200000 is 0x60000. Arrow keys can arrive with that bit,
  // and it must not end up in the saved shortcut.
  EXPECT_FALSE(editor.recorded({Kind::shortcut, {126, 0x260000}}));
  EXPECT_EQ(editor.flags(), 0x60000u);
  // An ignored press leaves the earlier capture in place, so the key is still 126.
  EXPECT_FALSE(editor.recorded({Kind::ignored, {}}));
  EXPECT_EQ(editor.key(), 126);
  // The optional is nested: the outer one being set says editing is over, the inner one being
  // empty says nothing is to be saved. The inner value has the form editorCompleted takes.
  const auto cancel = editor.recorded({Kind::cancel, {}});
  ASSERT_TRUE(cancel);
  EXPECT_FALSE(cancel->has_value());
}

// Unwanted bits are dropped before Esc is judged, so Esc with caps lock still cancels while Esc
// with Shift is a shortcut. The numeric pad bit passes through here, as 0x240000 shows; removing
// it is the editor's job.
TEST(ShortcutRecorderRuleTest, VerifyThatKeyPressesBecomeShortcutsCancelsOrNothing) {
  struct Case {
    std::optional<std::uint16_t> key;
    std::uint32_t bits;
    ShortcutCapture expected;
  } cases[] = {
      {53, 0, {Kind::cancel, {}}},
      {53, 0x10000, {Kind::cancel, {}}},                           // caps lock does not make a combination
      {53, 0x20000, {Kind::shortcut, {53, 0x20000}}},              // Shift+Esc is recorded
      {40, 0x100000, {Kind::shortcut, {40, 0x100000}}},            // Command+K
      {0, 0, {Kind::shortcut, {0, 0}}},                            // a plain letter
      {96, 0x10000 | 0x400000 | 0x40000, {Kind::shortcut, {96, 0x40000}}},  // caps lock and help dropped
      {124, 0x240000, {Kind::shortcut, {124, 0x240000}}},
      {54, 0x100000, {}},  // the modifier keys themselves
      {63, 0, {}},
      {127, 0, {}},  // above 126
      {std::nullopt, 0x40000, {}},
  };
  for (const Case& c : cases) {
    // A missing key is printed as -1, which no real key code can be.
    SCOPED_TRACE(::testing::Message() << "key=" << (c.key ? int(*c.key) : -1) << " bits=" << c.bits);
    EXPECT_EQ(ShortcutRecorderRule::capture(c.key, c.bits), c.expected);
  }
}

// X keycodes are normally the evdev codes plus 8, so 9 stands for code 1, Escape. Values at or
// below 8 name no key and must give an empty result, as must a real key such as mute that has no
// entry. Modifier keys do get a code here.
TEST(ShortcutRecorderRuleTest, VerifyThatXKeycodesReachMacKeysThroughTheirUsages) {
  struct Case {
    std::uint32_t xKeycode;
    std::optional<std::uint16_t> macKey;
  } cases[] = {
      {9, 53},    // Escape
      {38, 0},    // A
      {45, 40},   // K
      {71, 96},   // F5
      {96, 111},  // F12
      {113, 123}, {114, 124}, {111, 126}, {116, 125},  // arrows
      {49, 50},   // the key left of 1
      {50, 56},   // left shift, a modifier key
      {133, 55},  // left super as command
      {8, std::nullopt},  {0, std::nullopt}, {255, std::nullopt}, {121, std::nullopt},  // none, mute
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xKeycode);
    EXPECT_EQ(ShortcutRecorderRule::macKeyForXKeycode(c.xKeycode), c.macKey);
  }
}

}  // namespace
}  // namespace vesk::host::ui

namespace vesk::host::ui {
namespace {

// The system asked off the main thread: the answers are held until the test lets them in.
class InputSettingsAskingTest : public InputSettingsTest {
 protected:
  // Setting refreshSystem is what makes the model wait: it hands over a callback and shows new
  // data only once that callback has run.
  HostInputSettingsServices asking() {
    HostInputSettingsServices s = services();
    s.refreshSystem = [this](std::function<void()> answered) { pending.push_back(std::move(answered)); };
    return s;
  }
  void answerAll() {
    // The list is taken over before any callback runs, so a callback that starts another refresh
    // can append to pending without disturbing the loop. That new request then waits for the next
    // call.
    std::vector<std::function<void()>> now = std::move(pending);
    pending.clear();
    for (auto& answered : now) answered();
  }
  std::vector<std::function<void()>> pending;
};

// Verify that an opening shows the loading state until the answer is in, that a refresh while
// one runs joins it, that the answer updates the rows and sources and tells the window, and that
// the last answer stands while the next asking runs.
TEST_F(InputSettingsAskingTest, VerifyThatRowsShowTheLastAnswerAndOverlappingRefreshesJoin) {
  HostInputSettingsModel model(defaults, asking());
  int changes = 0;
  model.setOnChanged([&] { ++changes; });
  for (const auto& row : model.rows()) EXPECT_EQ(row.status, "") << "nothing known before the first answer";
  EXPECT_EQ(model.options(InputModeIntent::latin).size(), 1u) << "only automatic while loading";

  // Three requests in a row, one of them from an activation, leave a single pending callback, and
  // one answer therefore notifies the window once.
  model.refresh();
  model.refresh();
  model.applicationDidBecomeActive();
  EXPECT_EQ(pending.size(), 1u) << "refreshes while one asks join it";
  EXPECT_TRUE(model.asking());
  answerAll();
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(model.asking());
  for (const auto& row : model.rows()) EXPECT_EQ(row.status, "使用可能");
  EXPECT_EQ(model.options(InputModeIntent::latin).size(), 3u);

  system[MacSystemGesture::nextDesktop] = MacSystemShortcutSetting::disabled();
  model.refresh();
  EXPECT_EQ(pending.size(), 1u) << "a refresh after the answer asks again";
  EXPECT_EQ(model.options(InputModeIntent::latin).size(), 3u) << "the last answer stands while asking";
  answerAll();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(model.rows()[1].status, "デスクトップの設定で無効になっています");
}

// Verify that an answer due to a window that closed changes nothing, that the next opening asks
// anew, and that an answer arriving after the model is gone is dropped.
TEST_F(InputSettingsAskingTest, VerifyThatAClosedWindowDropsTheAnswerItWasDue) {
  // Declared outside the inner scope because the model's change handler refers to it and it is
  // read after the model is destroyed.
  int changes = 0;
  {
    HostInputSettingsModel model(defaults, asking());
    model.setOnChanged([&] { ++changes; });
    model.refresh();
    // Closing disowns the request already under way. Its callback still runs in answerAll, but it
    // neither notifies nor marks the model as answered.
    model.windowClosed();
    answerAll();
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(model.answered());
    model.refresh();
    EXPECT_EQ(pending.size(), 1u) << "the next opening asks anew";
  }
  // The callback from the second refresh outlives the model, so it has to find out that the model
  // is gone before touching it.
  answerAll();
  EXPECT_EQ(changes, 0) << "the model is gone";
}

}  // namespace
}  // namespace vesk::host::ui
