/*
 * Checks the state machine that turns on-screen modifier, key, text and pointer input into ordered
 * lists of key and button events. Modifiers are latched first (off, once or locked); a tap or
 * click then presses them, sends its own events, releases them in reverse order and clears the
 * one-shot latches. A held pointer button keeps its modifiers pressed across calls, so later
 * expectations in a test depend on the earlier calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/pad/input/SoftwareControlState.h"

namespace vesk::input {
namespace {

using E = SoftwareControlEvent;
using Events = SoftwareControlEvents;
using M = SoftwareModifier;
using S = SoftwareModifierState;

// `bits` is the modifier state after the event: a modifier's press includes its own bit and its
// release no longer does.
E key(HIDUsage usage, bool down, std::uint32_t bits) { return E::key(usage, down, bits); }
E button(std::uint32_t n, bool down, std::uint32_t count) { return E::pointerButton(n, down, count); }

class SoftwareControlStateTest : public ::testing::Test {
 protected:
  SoftwareControlState state;
};

TEST_F(SoftwareControlStateTest, ModifierNamesAndKeys) {
  EXPECT_EQ(title(M::option), "Option");
  EXPECT_EQ(symbol(M::command), "⌘");
  EXPECT_EQ(symbol(M::control), "⌃");
  EXPECT_EQ(flag(M::shift), 0x20000u);
  EXPECT_EQ(hidUsage(M::control), 224);
  EXPECT_EQ(softwareModifierFromRaw("shift"), M::shift);
  EXPECT_EQ(softwareModifierStateFromRaw("locked"), S::locked);
  // Raw names are matched case-sensitively; an unknown one gives no value rather than a default.
  EXPECT_EQ(softwareModifierStateFromRaw("Locked"), std::nullopt);
}

TEST_F(SoftwareControlStateTest, TapAndLockCycleTheLatch) {
  EXPECT_EQ(state.state(M::shift), S::off);
  state.tapModifier(M::shift);
  EXPECT_EQ(state.state(M::shift), S::once);
  state.tapModifier(M::shift);
  EXPECT_EQ(state.state(M::shift), S::off);
  state.lockModifier(M::shift);
  EXPECT_EQ(state.state(M::shift), S::locked);
  // A tap turns a locked modifier off instead of stepping it back to `once`.
  state.tapModifier(M::shift);
  EXPECT_EQ(state.state(M::shift), S::off);
  state.tapModifier(M::option);
  state.lockModifier(M::option);
  EXPECT_EQ(state.state(M::option), S::locked);
  state.lockModifier(M::option);
  EXPECT_EQ(state.state(M::option), S::off);
  state.tapModifier(M::control);
  state.lockModifier(M::command);
  // One-shot and locked latches both count: control 0x40000 plus command 0x100000 is 0x140000.
  EXPECT_EQ(state.latchedModifierBits(), 0x140000u);
}

TEST_F(SoftwareControlStateTest, KeyTapPressesLatchedModifiersAroundTheKeyAndClearsOneShots) {
  state.tapModifier(M::shift);
  state.lockModifier(M::command);
  // Shift adds 0x20000 and command 0x100000, so the key itself travels with 0x120000. Releasing in
  // reverse order takes the bits back through 0x20000 to 0.
  EXPECT_EQ(state.keyTap(4, 0), (Events{key(225, true, 0x20000), key(227, true, 0x120000), key(4, true, 0x120000),
                                        key(4, false, 0x120000), key(227, false, 0x20000), key(225, false, 0)}));
  EXPECT_EQ(state.state(M::shift), S::off);
  EXPECT_EQ(state.state(M::command), S::locked);
  // The lock is only a latch here; nothing stays pressed on the remote side between taps, which is
  // why command has been released although it is still locked.
  EXPECT_EQ(state.remoteModifierBits(), 0u);
  // The locked modifier is pressed again for the next tap.
  EXPECT_EQ(state.keyTap(5, 0x40000), (Events{key(224, true, 0x40000), key(227, true, 0x140000),
                                              key(5, true, 0x140000), key(5, false, 0x140000),
                                              key(227, false, 0x40000), key(224, false, 0)}));
}

TEST_F(SoftwareControlStateTest, KeyTapRefusesModifiersInputModeKeysAndUnknownKeys) {
  state.tapModifier(M::shift);
  for (HIDUsage usage : {225, 231, 144, 145, 138, 139, 104, 0}) {
    SCOPED_TRACE(usage);
    EXPECT_TRUE(state.keyTap(usage, 0).empty());
  }
  // None of the eight refused taps used up the one-shot, so it still applies to the next accepted
  // key.
  EXPECT_EQ(state.state(M::shift), S::once);
  // Usage 100 is accepted: shift down, key down, key up, shift up.
  EXPECT_EQ(state.keyTap(100, 0).size(), 4u);
}

TEST_F(SoftwareControlStateTest, TypedTextWithShortcutModifiersMustBeOneKey) {
  state.lockModifier(M::command);
  // With command latched the text has to become a key press, so text that does not map to one
  // supported key gives no value at all, unlike an empty event list.
  EXPECT_EQ(state.typeText("cc"), std::nullopt);
  EXPECT_EQ(state.typeText("é"), std::nullopt);
  EXPECT_EQ(state.typeText("e\u0301"), std::nullopt);  // two scalars for one character
  EXPECT_EQ(state.typeText("-"), std::nullopt);
  EXPECT_EQ(state.typeText("c"), (Events{key(227, true, 0x100000), key(6, true, 0x100000), key(6, false, 0x100000),
                                         key(227, false, 0)}));
  struct Case {
    const char* text;
    HIDUsage usage;
  };
  // Letters run from 4 for A to 29 for Z whatever their case. Digits run from 30 for 1 to 38 for
  // 9, with 0 following at 39.
  for (const Case& c : {Case{"C", 6}, Case{"a", 4}, Case{"Z", 29}, Case{"1", 30}, Case{"9", 38}, Case{"0", 39},
                        Case{" ", 44}}) {
    SCOPED_TRACE(c.text);
    const auto events = state.typeText(c.text);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 4u);
    // Index 1 is the key press, after command at index 0. The bits stay 0x100000 for "C" too, so
    // an upper-case letter adds no shift.
    EXPECT_EQ((*events)[1], key(c.usage, true, 0x100000));
  }
}

TEST_F(SoftwareControlStateTest, TypedTextIsUpperCasedWithShiftAndClearsTheLatch) {
  // Empty text succeeds with nothing to send.
  EXPECT_EQ(state.typeText(""), Events{});
  EXPECT_EQ(state.typeText("straße"), Events{E::committedText("straße")});
  state.tapModifier(M::shift);
  // Upper-casing can lengthen the text, as ß becomes SS. The one-shot covers the whole string, not
  // just its first letter.
  EXPECT_EQ(state.typeText("straße"), Events{E::committedText("STRASSE")});
  EXPECT_EQ(state.state(M::shift), S::off);
  EXPECT_EQ(state.typeText("word"), Events{E::committedText("word")});
  state.lockModifier(M::shift);
  EXPECT_EQ(state.typeText("éa"), Events{E::committedText("ÉA")});
  EXPECT_EQ(state.state(M::shift), S::locked);
}

TEST_F(SoftwareControlStateTest, PointerButtonsCarryLatchedModifiersUntilTheLastRelease) {
  state.tapModifier(M::option);
  // A click count of 0 is raised to 1.
  EXPECT_EQ(state.pointerButton(0, true, 0), (Events{key(226, true, 0x80000), button(0, true, 1)}));
  // Pressing a button that is already held sends nothing and does not add a second hold.
  EXPECT_TRUE(state.pointerButton(0, true, 1).empty());
  EXPECT_EQ(state.heldButtons().size(), 1u);
  // The count is limited to 3, and option is not pressed again because button 0 already holds it
  // down.
  EXPECT_EQ(state.pointerButton(2, true, 7), (Events{button(2, true, 3)}));
  // A key tap while the button is held keeps the pointer's modifiers pressed.
  EXPECT_EQ(state.keyTap(4, 0), (Events{key(4, true, 0x80000), key(4, false, 0x80000)}));
  // Option stays pressed here because button 2 is still held; it goes up only with the last
  // button, two steps below.
  EXPECT_EQ(state.pointerButton(0, false, 2), (Events{button(0, false, 2)}));
  EXPECT_TRUE(state.pointerButton(1, false, 1).empty());
  EXPECT_EQ(state.pointerButton(2, false, 1), (Events{button(2, false, 1), key(226, false, 0)}));
  EXPECT_EQ(state.pointerModifierBits(), 0u);
  // Buttons 0 to 2 are accepted; 3 is refused.
  EXPECT_TRUE(state.pointerButton(3, true, 1).empty());
}

TEST_F(SoftwareControlStateTest, ClickSendsRisingCountsUnlessAButtonIsHeld) {
  state.tapModifier(M::command);
  // The requested 5 clicks are limited to 3, and command is held around the whole series rather
  // than around each click.
  EXPECT_EQ(state.click(1, 5), (Events{key(227, true, 0x100000), button(1, true, 1), button(1, false, 1),
                                       button(1, true, 2), button(1, false, 2), button(1, true, 3),
                                       button(1, false, 3), key(227, false, 0)}));
  EXPECT_EQ(state.state(M::command), S::off);
  EXPECT_EQ(state.click(0, 0), (Events{button(0, true, 1), button(0, false, 1)}));
  EXPECT_EQ(state.click(0, 2).size(), 4u);
  EXPECT_TRUE(state.click(3, 1).empty());
  ASSERT_FALSE(state.pointerButton(0, true, 1).empty());
  // Even a different button cannot be clicked while button 0 is held.
  EXPECT_TRUE(state.click(1, 1).empty());
}

TEST_F(SoftwareControlStateTest, ReleaseAllReleasesButtonsAscendingThenModifiersButKeepsLatches) {
  state.lockModifier(M::shift);
  ASSERT_FALSE(state.pointerButton(2, true, 1).empty());
  ASSERT_FALSE(state.pointerButton(0, true, 1).empty());
  // Button 2 was pressed first, yet button 0 is released first: the order follows the number, not
  // the time of pressing.
  EXPECT_EQ(state.releaseAll(), (Events{button(0, false, 1), button(2, false, 1), key(225, false, 0)}));
  EXPECT_EQ(state.state(M::shift), S::locked);
  EXPECT_TRUE(state.releaseAll().empty());

  ASSERT_FALSE(state.pointerButton(1, true, 1).empty());
  EXPECT_EQ(state.reset(), (Events{button(1, false, 1), key(225, false, 0)}));
  // Unlike `releaseAll`, `reset` also drops the shift lock, leaving a state equal to a new one.
  EXPECT_EQ(state, SoftwareControlState());
}

}  // namespace
}  // namespace vesk::input
