/*
 * Drives the input injector on virtual time and compares the events it hands to a recording
 * poster, then checks the dock swipe record byte by byte. The last argument of `injectKey` selects
 * how a non-modifier key goes down: 0 posts its down and up at once, 1 posts the down alone and
 * starts a hold, and 2 renews that hold. The injector also keeps a record of held usages, which is
 * checked apart from the events because the two can differ. Injector and hold queue share one
 * manual executor, so a hold expires only as a test advances the clock. `takeEvents` empties the
 * recording and `events` leaves it, so tests take or clear the setup events before the step they
 * examine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "Vesk_Desktop_Host/control/DockSwipeRecord.h"
#include "Vesk_Desktop_Host/control/MacInputInjector.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ManualSerialQueue.h"
#include "platform/events/RecordingEventPoster.h"

namespace vesk::host {
namespace {

using input::RemoteKeyboardLayout;
using input::RemoteScrollPhase;
namespace EventField = platform::events::EventField;
using platform::events::EventTap;
using platform::events::EventType;
using platform::events::RecordingEventPoster;
using platform::events::SyntheticEvent;
using namespace std::chrono_literals;

// A compact, comparable line per recorded key event: "down 0 f=0x20000 type=40 rep=0 session".
std::string keyLine(const SyntheticEvent& e) {
  // The longest possible line is 96 characters, with every number at its full width, so nothing is
  // cut off. An event that is neither a key down nor a key up prints as "other" and so fails a
  // comparison instead of passing for a key.
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%s %u f=0x%llx type=%lld rep=%lld %s",
                e.type == EventType::keyDown ? "down" : (e.type == EventType::keyUp ? "up" : "other"), e.virtualKey,
                static_cast<unsigned long long>(e.flags),
                static_cast<long long>(e.integerField(EventField::keyboardType)),
                static_cast<long long>(e.integerField(EventField::keyboardAutorepeat)),
                e.tap == EventTap::hid ? "hid" : "session");
  return buffer;
}

std::vector<std::string> keyLines(const std::vector<SyntheticEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& e : events) lines.push_back(keyLine(e));
  return lines;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Two digits and the terminator. The zero padding keeps every byte two characters wide, so byte
  // n starts at character 2n of the result.
  char b[3];
  for (auto v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

class MacInputInjectorTest : public ::testing::Test {
 protected:
  // The new injector shares the fixture's poster, clock and queue, so its events land in `poster`
  // beside those of `injector`. The swipe tests use this to get another gesture format version.
  std::shared_ptr<MacInputInjector> make(int gestureFormatVersion = 0) {
    return MacInputInjector::create(poster, executor.clock(), holdQueue, {gestureFormatVersion});
  }

  runtime::ManualExecutor executor{0};
  runtime::ManualSerialQueue holdQueue{executor, "dev.vesk.key-hold-expiry"};
  RecordingEventPoster poster;
  // Initialised through `make`, which reads the three members above, so it has to stay the last
  // one declared.
  std::shared_ptr<MacInputInjector> injector = make();
};

// Neither the press nor the release posts anything, and the press leaves no held record that a
// later release of all inputs would have to lift.
TEST_F(MacInputInjectorTest, VerifyThatKeysTheHostDoesNotInjectPostNothing) {
  for (std::uint32_t usage : {102u, 138u}) {
    SCOPED_TRACE(usage);
    injector->injectKey(usage, true, false, 0, RemoteKeyboardLayout::jis, 0);
    injector->injectKey(usage, false, false, 0, RemoteKeyboardLayout::jis, 0);
  }
  EXPECT_TRUE(poster.events().empty());
  EXPECT_TRUE(injector->heldKeyboardUsages().empty());
}

TEST_F(MacInputInjectorTest, VerifyThatATapWhoseKeyUpFailedIsRecordedAsHeldAndReleaseAllLiftsIt) {
  // Refuses key ups only, so the tap's down goes out and its up does not. The refused event is
  // missing from the recording, which is why a single line is expected next.
  poster.failWhen([](const SyntheticEvent& e) { return e.type == EventType::keyUp; });
  injector->injectKey(4, true, false, 0, RemoteKeyboardLayout::ansi, 0);
  EXPECT_EQ(keyLines(poster.takeEvents()), (std::vector<std::string>{"down 0 f=0x0 type=40 rep=0 session"}));
  // The usage stays recorded because the window system still sees the key down; that record is
  // what lets the release of all inputs post the missing up.
  EXPECT_EQ(injector->heldKeyboardUsages(), (input::HIDUsageSet{4}));
  poster.failWhen(nullptr);
  injector->releaseAllInputs();
  EXPECT_EQ(keyLines(poster.takeEvents()), (std::vector<std::string>{"up 0 f=0x0 type=40 rep=0 session"}));
  EXPECT_TRUE(injector->heldKeyboardUsages().empty());
}

// The press message alone yields both events, yet the usage stays recorded as held until its
// release message arrives. That message then posts nothing, since the key is already up. Keyboard
// type 40 goes with ansi here, as 42 does with jis.
TEST_F(MacInputInjectorTest, VerifyThatAPressTapsTheKeyAndTheReleaseOnlyClearsTheRecord) {
  injector->injectKey(4, true, false, 0, RemoteKeyboardLayout::ansi, 0);
  EXPECT_EQ(keyLines(poster.takeEvents()),
            (std::vector<std::string>{"down 0 f=0x0 type=40 rep=0 session", "up 0 f=0x0 type=40 rep=0 session"}));
  EXPECT_EQ(injector->heldKeyboardUsages(), (input::HIDUsageSet{4}));
  injector->injectKey(4, false, false, 0, RemoteKeyboardLayout::ansi, 0);
  EXPECT_TRUE(poster.events().empty());
  EXPECT_TRUE(injector->heldKeyboardUsages().empty());
}

// Shift (225) is a modifier, so even with 0 as the last argument its press posts a down alone and
// its up waits for the release message. Key 4 is tapped in between and carries the shift flag on
// both events. The up of shift itself carries no flags, as shift no longer counts as held.
TEST_F(MacInputInjectorTest, VerifyThatModifierFlagsFollowTheHeldShift) {
  injector->injectKey(225, true, false, 0x20000, RemoteKeyboardLayout::jis, 0);
  injector->injectKey(4, true, false, 0x20000, RemoteKeyboardLayout::jis, 0);
  injector->injectKey(225, false, false, 0, RemoteKeyboardLayout::jis, 0);
  EXPECT_EQ(keyLines(poster.events()),
            (std::vector<std::string>{"down 56 f=0x20000 type=42 rep=0 session", "down 0 f=0x20000 type=42 rep=0 session",
                                      "up 0 f=0x20000 type=42 rep=0 session", "up 56 f=0x0 type=42 rep=0 session"}));
}

TEST_F(MacInputInjectorTest, VerifyThatAKeyIsReleasedWithTheLayoutItWasPressedWith) {
  injector->injectKey(100, true, false, 0, RemoteKeyboardLayout::iso, 1);
  // The release names another layout and 0 instead of 1, but the injector goes by what it stored
  // at the press: the same virtual key and type 41, which is iso, not the 42 of jis.
  injector->injectKey(100, false, false, 0, RemoteKeyboardLayout::jis, 0);
  const auto events = poster.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, EventType::keyDown);
  EXPECT_EQ(events[1].type, EventType::keyUp);
  EXPECT_EQ(events[1].virtualKey, events[0].virtualKey);
  EXPECT_EQ(events[1].integerField(EventField::keyboardType), 41);
  EXPECT_TRUE(injector->heldKeyboardUsages().empty());
}

// Verify that every key event of a key message names the key's position, so that the window
// system's own layout decides the character; a copy chord names only its letter.
TEST_F(MacInputInjectorTest, VerifyThatKeyEventsNameTheirPosition) {
  injector->injectKey(225, true, false, 0x20000, RemoteKeyboardLayout::ansi, 0);
  injector->injectKey(31, true, false, 0x20000, RemoteKeyboardLayout::ansi, 0);
  injector->injectKey(225, false, false, 0, RemoteKeyboardLayout::ansi, 0);
  std::vector<std::uint16_t> positions;
  for (const auto& event : poster.takeEvents()) positions.push_back(event.hidUsage);
  // Usage 31 appears twice because its press is a tap, while the two 225 entries come from
  // separate press and release messages.
  EXPECT_EQ(positions, (std::vector<std::uint16_t>{225, 31, 31, 225}));
  injector->postCommandShortcut(6);
  for (const auto& event : poster.takeEvents()) EXPECT_EQ(event.hidUsage, 0) << event.virtualKey;
}

// Verify that the key beside Return goes out at the position its layout gives it, the Yen key on
// JIS and the backslash position elsewhere, and that a held one is released where it went down.
TEST_F(MacInputInjectorTest, VerifyThatTheNonUSHashKeyNamesThePositionOfItsLayout) {
  struct Case {
    RemoteKeyboardLayout layout;
    std::uint16_t virtualKey;
    std::uint16_t position;
  };
  for (const Case& c : {Case{RemoteKeyboardLayout::jis, 93, 137}, Case{RemoteKeyboardLayout::ansi, 42, 50},
                        Case{RemoteKeyboardLayout::iso, 42, 50}}) {
    SCOPED_TRACE(input::displayName(c.layout));
    // Chosen so that using the layout of the release message would show: an ansi key let go in a
    // jis message would then come up as 93 at position 137 instead of 42 at position 50.
    const RemoteKeyboardLayout other =
        c.layout == RemoteKeyboardLayout::jis ? RemoteKeyboardLayout::iso : RemoteKeyboardLayout::jis;
    injector->injectKey(50, true, false, 0, c.layout, 0);  // a tap
    injector->injectKey(50, false, false, 0, c.layout, 0);
    injector->injectKey(50, true, false, 0, c.layout, 1);  // held down
    injector->injectKey(50, false, false, 0, other, 1);     // released in a message of another layout
    const auto events = poster.takeEvents();
    // The tap gives two events at its press and none at its release; the hold gives one at each.
    ASSERT_EQ(events.size(), 4u);
    for (const auto& event : events) {
      EXPECT_EQ(event.virtualKey, c.virtualKey);
      EXPECT_EQ(event.hidUsage, c.position);
    }
    // Leaves nothing held and nothing recorded, so that the next layout starts from an empty
    // state.
    injector->releaseAllInputs();
    poster.takeEvents();
  }
}

TEST_F(MacInputInjectorTest, VerifyThatANativeHoldExpiresBetween1500And1700MillisecondsWithoutRenewals) {
  // Expiry is noticed at a timer tick and not at the exact deadline, so a press between two ticks
  // comes up somewhat after 1500 ms. The upper bound of 1700 ms allows for that delay.
  executor.advance(130ms);  // the press lands between two timer ticks
  injector->injectKey(4, true, false, 0, RemoteKeyboardLayout::jis, 1);
  const runtime::Micros pressedAt = executor.nowMicros();
  ASSERT_EQ(poster.takeEvents().size(), 1u);  // only the down: the key stays down
  // Zero stands for "not released yet", which no real release can equal because the clock already
  // reads at least 130 ms.
  runtime::Micros releasedAt = 0;
  // Looks every 10 ms for at most 3 s, so the measured time is at most one step late and a hold
  // that did not expire fails below instead of looping on.
  for (int i = 0; i < 300 && releasedAt == 0; ++i) {
    executor.advance(10ms);
    if (!poster.events().empty()) releasedAt = executor.nowMicros();
  }
  ASSERT_NE(releasedAt, 0u);
  EXPECT_GE(releasedAt - pressedAt, 1'500'000u);
  EXPECT_LE(releasedAt - pressedAt, 1'700'000u);
  EXPECT_EQ(poster.events().at(0).type, EventType::keyUp);
  EXPECT_TRUE(injector->heldKeyboardUsages().empty());
  EXPECT_TRUE(injector->nativeHoldUsages().empty());
}

TEST_F(MacInputInjectorTest, VerifyThatRenewalsKeepANativeHoldDown) {
  injector->injectKey(4, true, false, 0, RemoteKeyboardLayout::jis, 1);
  poster.clear();
  // Five renewals 1400 ms apart keep the key down for 7 s, far beyond a single hold, because each
  // arrives before 1500 ms have passed since the last. A renewal posts no event of its own.
  for (int i = 0; i < 5; ++i) {
    executor.advance(1400ms);
    injector->injectKey(4, true, false, 0, RemoteKeyboardLayout::jis, 2);
  }
  EXPECT_TRUE(poster.events().empty());
  EXPECT_EQ(injector->nativeHoldUsages(), (input::HIDUsageSet{4}));
  // With no further renewal, 1700 ms is the latest end of the hold, and its one event is the key
  // up.
  executor.advance(1700ms);
  EXPECT_EQ(poster.events().size(), 1u);
}

TEST_F(MacInputInjectorTest, VerifyThatThe33rdNativeHoldIsDropped) {
  int pressed = 0;
  // Counts only usages the policy lets through. Counting the skipped ones too would end the loop
  // before 33 real presses and leave the limit of 32 untested.
  for (std::uint32_t usage = 4; pressed < 33; ++usage) {
    if (!input::RemoteKeyboardInputPolicy::shouldInjectNonModifier(static_cast<input::HIDUsage>(usage))) continue;
    injector->injectKey(usage, true, false, 0, RemoteKeyboardLayout::jis, 1);
    ++pressed;
  }
  EXPECT_EQ(poster.events().size(), 32u);
  EXPECT_EQ(injector->nativeHoldUsages().size(), 32u);
}

TEST_F(MacInputInjectorTest, VerifyThatReleaseAllLiftsButtonsFirstThenKeysAscending) {
  injector->injectKey(225, true, false, 0, RemoteKeyboardLayout::jis, 0);
  // Pressed as a hold, so the key is still down when everything is released.
  injector->injectKey(4, true, false, 0x20000, RemoteKeyboardLayout::jis, 1);
  injector->injectPointerButton(1, input::PointerButton::primary, true, 1, 10, 20);
  // Differs from the press at (10, 20), which shows that the button is released where the pointer
  // is now and not where it was pressed.
  poster.setPointerLocation(platform::events::EventLocation{300, 400});
  poster.clear();

  injector->releaseAllInputs();
  const auto events = poster.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, EventType::leftMouseUp);
  EXPECT_EQ(events[0].x, 300);
  EXPECT_EQ(events[0].y, 400);
  EXPECT_EQ(events[0].tap, EventTap::hid);
  // Usage 4 comes before 225, so shift is still held when this key goes up and its flag is still
  // set. The up of shift follows with no flags.
  EXPECT_EQ(keyLine(events[1]), "up 0 f=0x20000 type=42 rep=0 session");
  EXPECT_EQ(keyLine(events[2]), "up 56 f=0x0 type=42 rep=0 session");
  EXPECT_TRUE(injector->heldKeyboardUsages().empty());
  EXPECT_TRUE(injector->nativeHoldUsages().empty());
  EXPECT_TRUE(injector->pointerState().heldButtons.empty());
}

// The session's end: its committed text still queued in the poster is dropped first, so the
// key releases that follow go out at once instead of after the text; with no button held the
// window system is not asked where the pointer is.
TEST_F(MacInputInjectorTest, VerifyThatReleaseAllDropsQueuedTextBeforeReleasingKeys) {
  injector->injectText(u"typed after the session ended");
  injector->injectKey(225, true, false, 0, RemoteKeyboardLayout::jis, 0);
  // Drops the events of the text and of the shift press, so the lines compared below come from the
  // release alone.
  poster.clear();
  injector->releaseAllInputs();
  EXPECT_EQ(poster.discardCount(), 1u);
  EXPECT_EQ(poster.eventsBeforeLastDiscard(), 0u) << "keys were released before the text was dropped";
  EXPECT_EQ(keyLines(poster.events()), (std::vector<std::string>{"up 56 f=0x0 type=42 rep=0 session"}));
  EXPECT_EQ(poster.pointerReads(), 0u);
}

TEST_F(MacInputInjectorTest, VerifyThatAKeyWhoseReleaseFailsStaysHeldForTheNextRelease) {
  injector->injectKey(225, true, false, 0, RemoteKeyboardLayout::jis, 0);
  injector->injectKey(4, true, false, 0, RemoteKeyboardLayout::jis, 1);
  poster.clear();
  // Virtual key 56 is shift, so its up is refused while the up of key 4 goes through. One failure
  // does not stop the other release, and only the failed usage stays recorded for the second
  // attempt.
  poster.failWhen([](const SyntheticEvent& e) { return e.virtualKey == 56; });
  injector->releaseAllInputs();
  EXPECT_EQ(injector->heldKeyboardUsages(), (input::HIDUsageSet{225}));
  poster.failWhen(nullptr);
  injector->releaseAllInputs();
  EXPECT_TRUE(injector->heldKeyboardUsages().empty());
  EXPECT_EQ(keyLine(poster.events().back()), "up 56 f=0x0 type=42 rep=0 session");
}

// Usage 6 is the C key, virtual key 8. With no Command held the chord brackets it with its own
// Command down and up, and the last up carries no flags. With the right Command (231) held it
// posts the letter alone, because an up of its own would end the user's press. The chord leaves no
// held record.
TEST_F(MacInputInjectorTest, VerifyThatTheCopyChordPressesCommandOnlyWhenNoneIsHeld) {
  injector->postCommandShortcut(6);
  EXPECT_EQ(keyLines(poster.takeEvents()),
            (std::vector<std::string>{"down 55 f=0x100000 type=42 rep=0 session", "down 8 f=0x100000 type=42 rep=0 session",
                                      "up 8 f=0x100000 type=42 rep=0 session", "up 55 f=0x0 type=42 rep=0 session"}));
  EXPECT_TRUE(injector->heldKeyboardUsages().empty());

  injector->injectKey(231, true, false, 0, RemoteKeyboardLayout::jis, 0);
  poster.clear();
  injector->postCommandShortcut(6);
  EXPECT_EQ(keyLines(poster.events()),
            (std::vector<std::string>{"down 8 f=0x100000 type=42 rep=0 session", "up 8 f=0x100000 type=42 rep=0 session"}));
}

TEST_F(MacInputInjectorTest, VerifyThatAControlDesktopTakesTheCopyChordWithControl) {
  // Replaces the chord's modifier, key 55 with flag 0x100000, by Control, key 59 with flag
  // 0x40000. The letter and the order of the four events stay the same.
  injector->useControlForClipboardShortcuts();
  injector->postCommandShortcut(6);
  EXPECT_EQ(keyLines(poster.takeEvents()),
            (std::vector<std::string>{"down 59 f=0x40000 type=42 rep=0 session", "down 8 f=0x40000 type=42 rep=0 session",
                                      "up 8 f=0x40000 type=42 rep=0 session", "up 59 f=0x0 type=42 rep=0 session"}));
}

TEST_F(MacInputInjectorTest, VerifyThatCommittedTextIsOneDownAndOneUpCarryingTheText) {
  injector->injectText(u"日本");
  const auto events = poster.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, EventType::keyDown);
  EXPECT_EQ(events[1].type, EventType::keyUp);
  for (const auto& e : events) {
    EXPECT_EQ(e.text, u"日本");
    // Virtual key 0 is also what usage 4 produces, so the attached text is what marks these events
    // as text and not as that key. Zero flags keep held modifiers out of it.
    EXPECT_EQ(e.virtualKey, 0);
    EXPECT_EQ(e.flags, 0u);
    EXPECT_EQ(e.tap, EventTap::session);
  }
  EXPECT_TRUE(injector->heldKeyboardUsages().empty());
}

// The first argument orders pointer messages: 4 arrives after 6 and is dropped, so five calls give
// four events. Motion with the button mask 0x2 while the secondary button is down becomes a drag,
// and motion without a mask after its release a plain move. Control (224), held throughout, shows
// up as flag 0x40000.
TEST_F(MacInputInjectorTest, VerifyThatPointerEventsCarryTypeButtonClickCountAndModifiers) {
  injector->injectKey(224, true, false, 0, RemoteKeyboardLayout::jis, 0);
  poster.clear();
  injector->injectPointerButton(5, input::PointerButton::secondary, true, 2, 12, 34);
  injector->injectPointerMotion(6, 0x2u, 13, 35);
  injector->injectPointerMotion(4, 0x2u, 99, 99);  // older than the newest accepted: dropped
  injector->injectPointerButton(7, input::PointerButton::secondary, false, 2, 13, 35);
  injector->injectPointerMotion(8, std::nullopt, 14, 36);
  const auto events = poster.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, EventType::rightMouseDown);
  EXPECT_EQ(events[0].integerField(EventField::mouseClickState), 2);
  EXPECT_EQ(events[0].flags, 0x40000u);
  EXPECT_EQ(events[0].x, 12);
  EXPECT_EQ(events[1].type, EventType::rightMouseDragged);
  EXPECT_EQ(events[2].type, EventType::rightMouseUp);
  EXPECT_EQ(events[3].type, EventType::mouseMoved);
  EXPECT_EQ(events[3].y, 36);
  for (const auto& e : events) EXPECT_EQ(e.tap, EventTap::hid);
}

TEST_F(MacInputInjectorTest, VerifyThatScrollCarriesWheelPointAndFixedPointDeltasAndPhases) {
  injector->injectScroll(RemoteScrollPhase::ended, true, 0, -3.7);
  injector->injectScroll(RemoteScrollPhase::momentumChanged, false, 2.5, 1);
  // A delta that is not finite drops the whole scroll, even when the other axis is valid, so the
  // five calls leave three events.
  injector->injectScroll(RemoteScrollPhase::changed, true, std::nan(""), 1);
  injector->injectScroll(RemoteScrollPhase::changed, true, 0, std::numeric_limits<double>::infinity());
  injector->injectScroll(RemoteScrollPhase::changed, true, -1e12, 1e12);
  const auto events = poster.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, EventType::scrollWheel);
  // Whole deltas are cut toward zero, so -3.7 becomes -3 and 2.5 becomes 2, while the fixed-point
  // fields keep the fraction. The last argument goes to axis 1 and the one before it to axis 2.
  EXPECT_EQ(events[0].wheel1, -3);
  EXPECT_EQ(events[0].wheel2, 0);
  EXPECT_EQ(events[0].integerField(EventField::scrollPointDeltaAxis1), -3);
  EXPECT_EQ(events[0].doubleField(EventField::scrollFixedPointDeltaAxis1), -3.7);
  EXPECT_EQ(events[0].integerField(EventField::scrollIsContinuous), 1);
  // A scroll fills one of the two phase fields and leaves the other at zero: `ended` gives 4 as
  // the scroll phase, and `momentumChanged` below gives 2 as the momentum phase.
  EXPECT_EQ(events[0].integerField(EventField::scrollPhase), 4);
  EXPECT_EQ(events[0].integerField(EventField::scrollMomentumPhase), 0);
  EXPECT_EQ(events[1].integerField(EventField::scrollPhase), 0);
  EXPECT_EQ(events[1].integerField(EventField::scrollMomentumPhase), 2);
  EXPECT_EQ(events[1].wheel2, 2);
  EXPECT_EQ(events[1].doubleField(EventField::scrollFixedPointDeltaAxis2), 2.5);
  // Beyond the 32-bit range the whole deltas saturate instead of wrapping.
  EXPECT_EQ(events[2].wheel1, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(events[2].wheel2, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(events[2].integerField(EventField::scrollPointDeltaAxis2), std::numeric_limits<std::int32_t>::min());
}

// For the arrows, 0x40000 gains function (0x800000) and keypad (0x200000) and becomes 0xa40000;
// key 18 keeps its 0x100000 unchanged. Without a configured shortcut, the previous desktop falls
// back to key 123 with Control.
TEST_F(MacInputInjectorTest, VerifyThatSystemGestureFlagsAddFunctionAndKeypadOnlyForArrows) {
  injector->postSystemGesture(input::MacSystemGesture::nextDesktop, input::MacSystemShortcut{124, 0x40000});
  injector->postSystemGesture(input::MacSystemGesture::missionControl, input::MacSystemShortcut{18, 0x100000});
  injector->postSystemGesture(input::MacSystemGesture::previousDesktop, std::nullopt);
  EXPECT_EQ(keyLines(poster.events()),
            (std::vector<std::string>{"down 124 f=0xa40000 type=0 rep=0 hid", "up 124 f=0xa40000 type=0 rep=0 hid",
                                      "down 18 f=0x100000 type=0 rep=0 hid", "up 18 f=0x100000 type=0 rep=0 hid",
                                      "down 123 f=0xa40000 type=0 rep=0 hid", "up 123 f=0xa40000 type=0 rep=0 hid"}));
  // Meant for the window manager: the modifiers go as the key's state, never as key presses.
  for (const auto& event : poster.events()) EXPECT_TRUE(event.flagsAsStateOnly);
}

// Unlike a system gesture, this chord presses and releases its modifier as a key of its own.
// 0x240000 is refused because it holds 0x200000 besides Control. With shift held the same shortcut
// that worked before is refused and nothing is posted, as a held key would change its meaning.
TEST_F(MacInputInjectorTest, VerifyThatDesktopShortcutsAreRefusedWhileAKeyIsHeld) {
  EXPECT_TRUE(injector->postDesktopShortcut(18, 0x40000));
  EXPECT_EQ(keyLines(poster.takeEvents()),
            (std::vector<std::string>{"down 59 f=0x40000 type=0 rep=0 hid", "down 18 f=0x40000 type=0 rep=0 hid",
                                      "up 18 f=0x40000 type=0 rep=0 hid", "up 59 f=0x0 type=0 rep=0 hid"}));
  EXPECT_FALSE(injector->postDesktopShortcut(18, 0x240000));
  injector->injectKey(225, true, false, 0, RemoteKeyboardLayout::jis, 0);
  poster.clear();
  EXPECT_FALSE(injector->postDesktopShortcut(18, 0x40000));
  EXPECT_TRUE(poster.events().empty());
}

TEST_F(MacInputInjectorTest, VerifyThatFastSwipesFollowTheGestureFormat) {
  struct Case {
    int version;
    int steps;
    bool holdKey;
    bool expected;
    std::size_t events;
  };
  // Version 27 posts six events per step, so 16 steps make 96, and version 26 posts two, so 3
  // steps make 6. The sign sets the direction and does not change the count. Refused, with nothing
  // posted, are zero steps, more than 16, version 25, and a swipe while a key is held.
  const Case cases[] = {{27, 17, false, false, 0}, {27, 0, false, false, 0},  {27, 2, true, false, 0},
                        {25, 2, false, false, 0},  {27, -2, false, true, 12}, {26, 3, false, true, 6},
                        {27, 16, false, true, 96}, {26, -16, false, true, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " steps " << c.steps);
    RecordingEventPoster local;
    auto swiper = MacInputInjector::create(local, executor.clock(), holdQueue, {c.version});
    if (c.holdKey) swiper->injectKey(225, true, false, 0, RemoteKeyboardLayout::jis, 0);
    // Removes the down of the held shift, so the count below covers the swipe alone.
    local.clear();
    EXPECT_EQ(swiper->postFastSwipe(c.steps, 100, 200), c.expected);
    EXPECT_EQ(local.events().size(), c.events);
  }
  auto swiper = make(27);
  EXPECT_FALSE(swiper->postFastSwipe(1, std::nan(""), 0));
}

TEST_F(MacInputInjectorTest, VerifyThatTheDataPatchedSwipeCarriesItsRecordAndCompanion) {
  auto swiper = make(27);
  executor.advance(5ms);
  ASSERT_TRUE(swiper->postFastSwipe(1, 100, 200));
  const auto events = poster.events();
  ASSERT_EQ(events.size(), 6u);
  // The six events are three pairs: an event of type 30 that carries the gesture, followed by its
  // companion of type 29 without a record.
  for (std::size_t i = 0; i < 6; i += 2) {
    EXPECT_EQ(events[i].integerField(EventField::gestureEventType), 30);
    EXPECT_EQ(events[i].tap, EventTap::session);
    EXPECT_EQ(events[i + 1].integerField(EventField::gestureEventType), 29);
    EXPECT_TRUE(events[i + 1].gestureRecord.empty());
  }
  // Four bytes come before the record itself. The first event holds the 68-byte record and the
  // last the 96-byte one, the two sizes compared byte by byte in the test below.
  EXPECT_EQ(events[0].gestureRecord.size(), 4u + 68u);
  EXPECT_EQ(events[4].gestureRecord.size(), 4u + 96u);
  EXPECT_EQ(hex({events[4].gestureRecord.begin(), events[4].gestureRecord.begin() + 4}), "0060106d");
  // Only the sign is turned around: one step of +1 gives a negative velocity in the last pair and
  // a negative progress in the middle one.
  EXPECT_EQ(events[4].doubleField(EventField::gestureSwipeVelocityY), -9999);
  EXPECT_EQ(events[2].doubleField(EventField::gestureSwipeProgress), -0.0001);
}

TEST(DockSwipeRecordTest, VerifyThatRecordsMatchTheGoldenBytes) {
  // All eight bytes differ, so a wrong byte order would show; the record begins with them, lowest
  // byte first.
  const std::uint64_t ts = 0x0102030405060708;
  EXPECT_EQ(hex(dockSwipeRecord(ts, 1, -1)),
            "0807060504030201"
            "0000000000000000"
            "00000000"
            "00000000"
            "01000000"
            "28000000"
            "17000000"
            "00000001"
            "00000000"
            "99190000"
            "000000000000000000000000"
            "0100"
            "0300"
            "faffffff");
  // With 4 as the second argument the record keeps the 68-byte layout and gains 28 bytes at its
  // end, 96 in all.
  EXPECT_EQ(hex(dockSwipeRecord(ts, 4, -1)),
            "0807060504030201"
            "0000000000000000"
            "00000000"
            "00000000"
            "02000000"
            "28000000"
            "17000000"
            "00000004"
            "00000000"
            "99190000"
            "000000000000000000000000"
            "0100"
            "0300"
            "faffffff"
            "1c000000"
            "09000000"
            "00000000"
            "01000000"
            "0000f1d8"
            "0000000000000000");
  // Character 128 is byte 64, the last four bytes of the 68-byte record. A third argument of 1
  // gives 6 there, where -1 above gives -6.
  EXPECT_EQ(hex(dockSwipeRecord(0, 2, 1)).substr(128, 8), "06000000");
}

}  // namespace
}  // namespace vesk::host
