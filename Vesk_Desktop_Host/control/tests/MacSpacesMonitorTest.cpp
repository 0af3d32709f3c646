/*
 * Runs MacSpacesMonitor on virtual time against a scripted window server and checks which states
 * it publishes and how switch requests end. The fixture's callbacks record what the monitor sends
 * out, while hooks on moves and swipes change `spaces.current` the way a real system would answer.
 * The scripted Spaces, the fake system and the preferences are shared state, so a test arranges
 * them first, then calls `start()`, sends a request and advances the clock. Nothing progresses by
 * itself: a step that waits or polls needs the manual executor to run. The last test steps
 * EwmhSpacesSystem through an in-memory list of desktops.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/control/MacSpacesMonitor.h"
#include "core/runtime/Logger.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/PreferencesStore.h"
#include "platform/spaces/MemoryDesktopSpaces.h"
#include "Vesk_Desktop_Host/control/EwmhSpacesSystem.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using runtime::PropertyValue;

// The fake system reports this id alone as main and active. It comes back in published states as
// text, "7".
constexpr std::uint32_t kDisplay = 7;

// A window server whose Spaces the test lays out, desktops and full-screen Spaces alike.
class ScriptedSpaces final : public platform::spaces::DesktopSpaces {
 public:
  // Builds the nested property list that the monitor parses: one display entry holding its current
  // Space and its Spaces in `layout` order. That order decides what counts as a neighbour and how
  // many positions away a target is. The read is counted before the `present` check, so a read
  // that yields nothing still shows up in `reads`.
  std::optional<PropertyValue::Array> copyManagedDisplaySpaces() override {
    ++reads;
    if (!present) return std::nullopt;
    PropertyValue::Array spaces;
    for (const auto& [id, fullScreen] : layout) {
      PropertyValue::Dictionary space;
      space["ManagedSpaceID"] = PropertyValue(id);
      space["type"] = PropertyValue(fullScreen ? 4 : 0);
      spaces.emplace_back(std::move(space));
    }
    PropertyValue::Dictionary currentSpace;
    currentSpace["ManagedSpaceID"] = PropertyValue(current);
    PropertyValue::Dictionary monitor;
    monitor["Display Identifier"] = PropertyValue("Main");
    monitor["Current Space"] = PropertyValue(std::move(currentSpace));
    monitor["Spaces"] = PropertyValue(std::move(spaces));
    PropertyValue::Array monitors;
    monitors.emplace_back(std::move(monitor));
    return monitors;
  }
  std::uint64_t activeSpace() override { return active.value_or(current); }
  // Reports success even when `obey` is false. The monitor then sees a request that was accepted
  // but has no effect, which is how tests keep a switch running until it times out, is cancelled
  // or is interrupted.
  bool selectSpace(std::uint64_t id) override {
    selections.push_back(id);
    if (obey) current = id;
    return true;
  }
  // The handler is only stored. Changing `current` or `layout` notifies nobody, so unless a test
  // calls `onChange` itself, the monitor learns of the change when it next reads the Spaces.
  void watchChanges(std::function<void()> handler) override { onChange = std::move(handler); }

  bool present = true;
  std::vector<std::pair<std::uint64_t, bool>> layout{{11, false}, {12, false}, {13, false}, {14, false}};
  std::uint64_t current = 11;
  std::optional<std::uint64_t> active;  // the active Space when it is on another display
  bool obey = true;
  int reads = 0;
  std::vector<std::uint64_t> selections;
  std::function<void()> onChange;
};

class FakeSpacesSystem final : public SpacesSystem {
 public:
  explicit FakeSpacesSystem(platform::spaces::DesktopSpaces& desktops) : desktops_(desktops) {}
  int screenCount() override { return screens; }
  bool screensHaveSeparateSpaces() override { return false; }
  bool isMainDisplay(std::uint32_t id) override { return id == kDisplay; }
  bool isDisplayActive(std::uint32_t id) override { return id == kDisplay && displayActive; }
  int osMajorVersion() override { return osMajor; }
  FastSwipeConditions fastSwipeConditions(std::uint32_t) override { return conditions; }
  std::optional<bool> spacesReorderByRecentUse() override { return reorder; }
  std::optional<PropertyValue> symbolicHotKeys() override { return hotKeys; }
  // Three outcomes steer the monitor differently. None means there is no direct way, and the
  // monitor turns to the desktop's keyboard shortcut; false means the request could not be sent
  // and ends the switch as "unavailable"; true means it was sent, and the monitor waits for the
  // Space to change. With `directWorks` false the && stops early, so `selections` stays empty.
  std::optional<bool> selectSpaceDirectly(std::uint64_t id) override {
    if (!direct) return std::nullopt;
    return directWorks && desktops_.selectSpace(id);
  }

  int screens = 1;
  bool displayActive = true;
  int osMajor = 0;
  // A state in which the swipe is allowed. The values are matched to the fields by position, so a
  // change in the order of the struct's fields must be repeated here and in the precondition test,
  // which resets to the same values.
  FastSwipeConditions conditions{20.0, 30.0, true, true, false, false, false, 0};
  std::optional<bool> reorder = false;
  std::optional<PropertyValue> hotKeys;
  bool direct = true;
  bool directWorks = true;

 private:
  platform::spaces::DesktopSpaces& desktops_;
};

// Builds one hot-key entry. The position in `parameters` matters: the second element becomes the
// key and the third the modifier bits of the shortcut, so key 20 with bits 0x40000 must reach the
// jump callback as {20, 0x40000}.
PropertyValue desktopHotKey(int key, std::int64_t bits, bool enabled = true) {
  PropertyValue::Array parameters;
  parameters.emplace_back(65535);
  parameters.emplace_back(key);
  parameters.emplace_back(bits);
  PropertyValue::Dictionary value;
  value["type"] = PropertyValue("standard");
  value["parameters"] = PropertyValue(std::move(parameters));
  PropertyValue::Dictionary entry;
  entry["enabled"] = PropertyValue(enabled);
  entry["value"] = PropertyValue(std::move(value));
  return entry;
}

PropertyValue hotKeyTable(const std::string& key, PropertyValue entry) {
  PropertyValue::Dictionary table;
  table[key] = std::move(entry);
  return table;
}

class MacSpacesMonitorTest : public ::testing::Test {
 protected:
  MacSpacesMonitorTest() { logs_ = std::make_shared<runtime::TestLogSink>(); }

 public:  // the case tables arrange the fixture through these

  // Wires callbacks that record first and answer afterwards, so a refused state or a failed jump
  // is still in its list. Running the executor until idle lets the first refresh finish, so tests
  // can look at `states[0]` and use the current revision straight after this call.
  void start() {
    SpacesMonitorCallbacks callbacks;
    callbacks.publish = [this](const wire::VeskWire_SpacesState& state) {
      states.push_back(state);
      return acceptPublish;
    };
    callbacks.result = [this](const wire::VeskWire_SpaceSwitchResult& result) {
      results.push_back({result.request_id(), result.status()});
    };
    callbacks.move = [this](input::MacSystemGesture gesture) {
      moves.push_back(gesture);
      if (onMove) onMove(gesture);
    };
    callbacks.jump = [this](const input::MacDesktopShortcut& shortcut) {
      jumps.push_back(shortcut);
      if (jumpWorks) spaces.current = jumpTarget;
      return jumpWorks;
    };
    callbacks.fastSwipe = [this](int steps, double, double) {
      swipes.push_back(steps);
      if (onSwipe) onSwipe(steps);
      return true;
    };
    monitor.start(kDisplay, std::move(callbacks));
    main.runUntilIdle();
  }

  // Without a revision the request carries the monitor's present one, so it cannot be stale by
  // accident. The executor is not run here: refusals such as "busy" and "stale" are there on
  // return, while the outcome of a switch needs the caller to run or advance `main`.
  void request(std::uint64_t requestID, std::uint64_t spaceID, std::optional<std::uint64_t> revision = std::nullopt) {
    wire::VeskWire_SpaceSwitchRequest message;
    message.set_request_id(requestID);
    message.set_revision(revision.value_or(monitor.revision()));
    message.set_space_id(spaceID);
    monitor.handleSwitchRequest(message);
  }

  // A move that the system carries out `after` it was posted (never, when `after` is none).
  void answerMovesAfter(std::optional<std::chrono::microseconds> after) {
    onMove = [this, after](input::MacSystemGesture gesture) {
      if (!after) return;
      // The starting point is looked up when the move lands, not when it was posted, so the step
      // is taken from whatever Space is current by then. At either end of the layout the move does
      // nothing.
      main.postAfter(*after, [this, gesture] {
        auto& layout = spaces.layout;
        for (std::size_t i = 0; i < layout.size(); ++i) {
          if (layout[i].first != spaces.current) continue;
          const bool next = gesture == input::MacSystemGesture::nextDesktop;
          if (next && i + 1 < layout.size()) spaces.current = layout[i + 1].first;
          if (!next && i > 0) spaces.current = layout[i - 1].first;
          // Leaving after the first match is essential. `spaces.current` has just changed, so a
          // "next" move would match again at the following index and run on to the last Space
          // instead of moving by one.
          return;
        }
      });
    };
  }

  std::vector<std::pair<std::uint64_t, std::string>> expectedResult(std::uint64_t id, const std::string& status) {
    return {{id, status}};
  }

  runtime::ManualExecutor main;
  ScriptedSpaces spaces;
  FakeSpacesSystem system{spaces};
  runtime::MemoryPreferencesStore defaults;
  // Declared after the four objects it is built from, so they exist before it and are destroyed
  // after it.
  MacSpacesMonitor monitor{main, spaces, system, defaults};

  bool acceptPublish = true;
  std::uint64_t jumpTarget = 0;
  bool jumpWorks = true;
  std::function<void(input::MacSystemGesture)> onMove;
  std::function<void(int)> onSwipe;
  std::vector<wire::VeskWire_SpacesState> states;
  std::vector<std::pair<std::uint64_t, std::string>> results;
  std::vector<input::MacSystemGesture> moves;
  std::vector<input::MacDesktopShortcut> jumps;
  std::vector<int> swipes;
  std::shared_ptr<runtime::TestLogSink> logs_;
};

// The three variants each make the Spaces unavailable for one reason: the window server returns
// nothing, the display is inactive, or the reader is switched off in the preferences. Every pass
// stops and starts the same monitor, so revision 1 and request id 1 are valid again each time.
// `results` is not cleared between passes, which is why only its last entry is compared.
TEST_F(MacSpacesMonitorTest, VerifyThatTheFirstRefreshPublishesRevisionOneEvenWhenUnavailable) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    states.clear();
    spaces.present = variant != 0;
    system.displayActive = variant != 1;
    ASSERT_TRUE(defaults.set(MacSpacesMonitor::kDisableReaderKey, variant == 2).ok());
    const int readsBefore = spaces.reads;
    start();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].revision(), 1u);
    EXPECT_FALSE(states[0].available());
    EXPECT_EQ(states[0].display_id(), "");
    EXPECT_EQ(states[0].spaces_size(), 0);
    // Switched off or on an inactive display, the window server is not even asked.
    if (variant != 0) {
      EXPECT_EQ(spaces.reads, readsBefore);
    }
    request(1, 12);
    main.runUntilIdle();
    EXPECT_EQ(results.back(), (std::pair<std::uint64_t, std::string>{1, "unavailable"}));
    monitor.stop();
  }
}

TEST_F(MacSpacesMonitorTest, VerifyThatOnlyAChangeOfTheDisplaysSpacesMakesARevision) {
  spaces.layout = {{11, false}, {12, true}, {13, false}};
  start();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_TRUE(states[0].available());
  EXPECT_EQ(states[0].display_id(), "7");
  EXPECT_EQ(states[0].current_id(), 11u);
  ASSERT_EQ(states[0].spaces_size(), 3);
  EXPECT_EQ(states[0].spaces(1).title(), "フルスクリーン");
  EXPECT_TRUE(states[0].spaces(1).full_screen());
  // Full-screen Spaces take no desktop number: 13 is third in the layout but the second desktop.
  EXPECT_EQ(states[0].spaces(2).title(), "デスクトップ2");

  // The active Space moves to another display: only the focus changes.
  spaces.active = 99;
  main.advance(1s);
  EXPECT_EQ(monitor.focusedID(), 99u);
  EXPECT_EQ(monitor.revision(), 1u);
  EXPECT_EQ(states.size(), 1u);

  // A change notification refreshes at once; the new state is published once.
  spaces.active.reset();
  spaces.current = 13;
  spaces.onChange();
  main.runUntilIdle();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].revision(), 2u);
  EXPECT_EQ(states[1].current_id(), 13u);
  main.advance(3s);
  EXPECT_EQ(states.size(), 2u);
}

// A revision belongs to the state, not to the attempt to publish it. The refused state is offered
// again as revision 1, and `publishedRevision()` stays at 0 until the callback accepts it. Once
// accepted, later polls of the same state publish nothing.
TEST_F(MacSpacesMonitorTest, VerifyThatARefusedStateIsOfferedAgainAtTheNextPoll) {
  acceptPublish = false;
  start();
  EXPECT_EQ(states.size(), 1u);
  EXPECT_EQ(monitor.publishedRevision(), 0u);
  acceptPublish = true;
  main.advance(1s);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].revision(), 1u);
  EXPECT_EQ(monitor.publishedRevision(), 1u);
  main.advance(1s);
  EXPECT_EQ(states.size(), 2u);
}

// The highest id starts at 0, so request 0 is already too low. After 5 is accepted, a repeated 5
// and a lower 4 are dropped silently. Space 11 is current from the start, so request 5 succeeds
// without a move or a selection.
TEST_F(MacSpacesMonitorTest, VerifyThatRequestsNotAboveTheHighestGetNoReply) {
  start();
  request(0, 11);
  main.runUntilIdle();
  EXPECT_TRUE(results.empty());
  request(5, 11);
  main.runUntilIdle();
  EXPECT_EQ(results, expectedResult(5, "success"));
  request(5, 11);
  request(4, 11);
  main.runUntilIdle();
  EXPECT_EQ(results.size(), 1u);
  EXPECT_TRUE(moves.empty());
  EXPECT_TRUE(spaces.selections.empty());
}

TEST_F(MacSpacesMonitorTest, VerifyThatARequestWhileASwitchRunsIsBusyBeforeItIsStale) {
  spaces.obey = false;
  start();
  request(1, 13);
  main.runUntilIdle();
  ASSERT_TRUE(monitor.busy());
  request(2, 12, monitor.revision() + 3);  // stale as well, but busy is said first
  request(3, 12);
  EXPECT_EQ(results, (std::vector<std::pair<std::uint64_t, std::string>>{{2, "busy"}, {3, "busy"}}));
  main.advance(5s);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[2], (std::pair<std::uint64_t, std::string>{1, "timeout"}));
  // With no switch running the revision is now checked. One above the current revision is stale
  // too, so it has to match exactly rather than merely not be older.
  request(4, 12, monitor.revision() + 1);
  EXPECT_EQ(results.back(), (std::pair<std::uint64_t, std::string>{4, "stale"}));
}

// The even ids are full-screen Spaces. Space 18 is 17 positions from Space 1, one more than the 16
// that the next test shows to be reachable. Space 2 is right next door, so request 3 fails only
// because the active Space, 500, is not on this display.
TEST_F(MacSpacesMonitorTest, VerifyThatUnreachableTargetsAreUnavailable) {
  spaces.layout.clear();
  for (std::uint64_t id = 1; id <= 20; ++id) spaces.layout.push_back({id, id % 2 == 0});
  spaces.current = 1;
  start();
  request(1, 18);  // 17 positions away
  main.runUntilIdle();
  request(2, 99);  // not a Space of the display
  main.runUntilIdle();
  spaces.active = 500;  // the active Space is on another display
  request(3, 2);
  main.runUntilIdle();
  EXPECT_EQ(results, (std::vector<std::pair<std::uint64_t, std::string>>{
                         {1, "unavailable"}, {2, "unavailable"}, {3, "unavailable"}}));
  EXPECT_TRUE(moves.empty());
}

TEST_F(MacSpacesMonitorTest, VerifyThatSingleMovesReachAFullScreenSpaceSixteenAway) {
  spaces.layout.clear();
  for (std::uint64_t id = 1; id <= 17; ++id) spaces.layout.push_back({id, id == 17});
  spaces.current = 1;
  start();
  answerMovesAfter(100ms);
  request(1, 17);
  main.advance(11s);
  EXPECT_EQ(results, expectedResult(1, "success"));
  EXPECT_EQ(moves.size(), 16u);
  EXPECT_EQ(spaces.current, 17u);
}

TEST_F(MacSpacesMonitorTest, VerifyThatAnIgnoredMoveTimesOutTwoSecondsAfterIt) {
  spaces.layout = {{11, false}, {12, true}, {13, true}};
  start();
  int answered = 0;
  onMove = [&](input::MacSystemGesture) {
    if (answered++ > 0) return;  // the second move is ignored by the system
    main.postAfter(100ms, [&] { spaces.current = 12; });
  };
  request(1, 13);
  main.runUntilIdle();
  main.advance(400ms);  // first move seen at 0.15 s, settled at 0.35 s, then the second
  ASSERT_EQ(moves.size(), 2u);
  const runtime::Micros secondMoveAt = main.nowMicros();
  main.advance(1900ms);
  EXPECT_TRUE(results.empty());
  main.advance(400ms);
  ASSERT_EQ(results, expectedResult(1, "timeout"));
  EXPECT_LE(main.nowMicros() - secondMoveAt, 2'400'000);
}

// Eleven moves of at least 1.8 s each would need 19.8 s or more, so the limit on the whole switch
// is reached first although no single move exceeds its own limit. The checks at 11.9 s and 12.3 s
// bracket that limit.
TEST_F(MacSpacesMonitorTest, VerifyThatSlowMovesEndAtTheTwelveSecondDeadline) {
  spaces.layout.clear();
  for (std::uint64_t id = 1; id <= 12; ++id) spaces.layout.push_back({id, id > 1});
  spaces.current = 1;
  start();
  answerMovesAfter(1800ms);  // each move lands just within its own 2 s
  request(1, 12);
  main.advance(11900ms);
  EXPECT_TRUE(results.empty());
  main.advance(400ms);
  EXPECT_EQ(results, expectedResult(1, "timeout"));
  EXPECT_LT(moves.size(), 11u);
}

// One move from 11 should lead to 12. Landing on 13 interrupts the switch even though 13 is the
// requested target, because each move is checked against the neighbour it should reach.
TEST_F(MacSpacesMonitorTest, VerifyThatAMoveToAnUnexpectedSpaceInterrupts) {
  spaces.layout = {{11, false}, {12, true}, {13, true}};
  start();
  onMove = [&](input::MacSystemGesture) { main.postAfter(100ms, [&] { spaces.current = 13; }); };
  request(1, 13);
  main.advance(1s);
  EXPECT_EQ(results, expectedResult(1, "interrupted"));
}

// The five seconds after the stop are longer than the timeout of an unanswered switch, so the
// silence shows that the pending reply was dropped. Stopping also sets the revision back to 0 and
// forgets request id 9, so the lower id 1 is accepted after the new start.
TEST_F(MacSpacesMonitorTest, VerifyThatStopSilencesASwitchAndANewStartCountsRequestsAfresh) {
  spaces.obey = false;
  start();
  request(9, 13);
  main.advance(200ms);
  monitor.stop();
  main.advance(5s);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(monitor.revision(), 0u);
  spaces.obey = true;
  start();
  request(1, 13);
  main.advance(1s);
  EXPECT_EQ(results, expectedResult(1, "success"));
}

// Unlike a stop, a cancel answers the running request and leaves the monitor started and no longer
// busy.
TEST_F(MacSpacesMonitorTest, VerifyThatACancelledSwitchAnswersInterrupted) {
  spaces.obey = false;
  start();
  request(1, 13);
  main.advance(200ms);
  monitor.cancelNavigation();
  main.runUntilIdle();
  EXPECT_EQ(results, expectedResult(1, "interrupted"));
  EXPECT_FALSE(monitor.busy());
}

// Every status of the desktop-shortcut way, the direct request of the window manager included.
TEST_F(MacSpacesMonitorTest, VerifyEveryStatusOfTheDesktopShortcutWay) {
  struct Case {
    const char* name;
    std::function<void(MacSpacesMonitorTest&)> arrange;
    std::uint64_t target;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"direct request obeyed", [](auto&) {}, 13, "success"},
      {"two screens", [](auto& t) { t.system.screens = 2; }, 13, "direct_display_unsupported"},
      {"eleventh desktop",
       [](auto& t) {
         t.spaces.layout.clear();
         for (std::uint64_t id = 1; id <= 12; ++id) t.spaces.layout.push_back({id, false});
         t.spaces.current = 1;
       },
       11, "unavailable"},
      {"order by recent use", [](auto& t) { t.system.reorder = true; }, 13, "desktop_order_required"},
      {"order unreadable", [](auto& t) { t.system.reorder.reset(); }, 13, "desktop_order_required"},
      {"direct request not sent", [](auto& t) { t.system.directWorks = false; }, 13, "unavailable"},
      {"no hot-key table", [](auto& t) { t.system.direct = false; }, 13, "desktop_shortcut_required"},
      {"shortcut turned off",
       [](auto& t) {
         t.system.direct = false;
         t.system.hotKeys = hotKeyTable("120", desktopHotKey(20, 0x40000, false));
       },
       13, "desktop_shortcut_required"},
      {"shortcut with fn",
       [](auto& t) {
         t.system.direct = false;
         // The sum is 0x840000. The extra bit makes an enabled entry unusable, so the result is
         // the same as for a shortcut that is turned off.
         t.system.hotKeys = hotKeyTable("120", desktopHotKey(20, 0x40000 + 0x800000));
       },
       13, "desktop_shortcut_required"},
      {"shortcut posted",
       [](auto& t) {
         t.system.direct = false;
         t.system.hotKeys = hotKeyTable("120", desktopHotKey(20, 0x40000));
         t.jumpTarget = 13;
       },
       13, "success"},
      {"shortcut not posted",
       [](auto& t) {
         t.system.direct = false;
         t.system.hotKeys = hotKeyTable("120", desktopHotKey(20, 0x40000));
         t.jumpWorks = false;
       },
       13, "unavailable"},
      {"nothing happens", [](auto& t) { t.spaces.obey = false; }, 13, "timeout"},
      {"a Space is added",
       [](auto& t) {
         t.spaces.obey = false;
         // Scheduled before the start, this lands half a second later, while the switch is
         // waiting. Both the current Space and the target are still in place, yet a changed list
         // of Spaces is enough to interrupt.
         t.main.postAfter(500ms, [&t] { t.spaces.layout.push_back({15, false}); });
       },
       13, "interrupted"},
      {"another Space became current",
       [](auto& t) {
         t.spaces.obey = false;
         t.main.postAfter(500ms, [&t] { t.spaces.current = 14; });
       },
       13, "interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MacSpacesMonitorTest& t = *this;
    monitor.stop();
    // Assigning in place keeps the object that the monitor and the fake system refer to, while
    // restoring the default layout and dropping the old handler and counters. The monitor is
    // stopped first so that no switch from the previous case sees the change.
    spaces = ScriptedSpaces{};
    system.screens = 1;
    system.reorder = false;
    system.hotKeys.reset();
    system.direct = true;
    system.directWorks = true;
    jumpWorks = true;
    jumps.clear();
    results.clear();
    c.arrange(t);
    start();
    request(1, c.target);
    // Long enough for the unanswered case to time out, and for changes scheduled at 500 ms to
    // happen within their own case instead of leaking into the next.
    main.advance(4s);
    EXPECT_EQ(results, expectedResult(1, c.status));
    if (std::string(c.name) == "shortcut posted") {
      ASSERT_EQ(jumps.size(), 1u);
      EXPECT_EQ(jumps[0], (input::MacDesktopShortcut{20, 0x40000}));
    }
    EXPECT_TRUE(moves.empty());
  }
}

class FastSwipeTest : public MacSpacesMonitorTest {
 protected:
  // This OS version makes the monitor use the fast swipe; with the fake's default of 0 it takes
  // the desktop way instead, as the last test of this fixture shows.
  FastSwipeTest() { system.osMajor = 26; }
};

TEST_F(FastSwipeTest, VerifyThatSuccessWaitsForTheTargetToStayCurrent) {
  runtime::ScopedLogSink scoped(logs_);
  start();
  // The swipe lands on the target 0.12 s after it was posted.
  onSwipe = [&](int) { main.postAfter(120ms, [&] { spaces.current = 14; }); };
  request(1, 14);
  main.runUntilIdle();
  // Going from 11 to 14 is one swipe of three steps, not three separate swipes.
  ASSERT_EQ(swipes, std::vector<int>{3});
  EXPECT_TRUE(logs_->contains("space_switch_posted method=fast_swipe steps=3"));
  main.advance(150ms);  // first observation at the target
  main.advance(50ms);   // 0.05 s later: not yet long enough
  EXPECT_TRUE(results.empty());
  main.advance(50ms);  // 0.1 s after the first sight
  EXPECT_EQ(results, expectedResult(1, "success"));
  EXPECT_TRUE(spaces.selections.empty());
  EXPECT_TRUE(logs_->contains("space_switch_result status=success"));
}

// The target is current only from 60 ms to 110 ms. Those 50 ms are shorter than the 0.1 s it has
// to stay current, so passing through it does not count as success.
TEST_F(FastSwipeTest, VerifyThatABouncePastTheTargetInterrupts) {
  start();
  onSwipe = [&](int) {
    main.postAfter(60ms, [&] { spaces.current = 13; });
    main.postAfter(110ms, [&] { spaces.current = 14; });
  };
  request(1, 13);
  main.advance(1s);
  EXPECT_EQ(results, expectedResult(1, "interrupted"));
}

TEST_F(FastSwipeTest, VerifyThatTheSwipesPreconditionsAreFinal) {
  struct Case {
    const char* name;
    std::function<void(FastSwipeConditions&)> arrange;
  };
  const std::vector<Case> cases = {
      {"primary button held", [](auto& c) { c.primaryButtonDown = true; }},
      {"secondary button held", [](auto& c) { c.secondaryButtonDown = true; }},
      {"shift held", [](auto& c) { c.modifierFlags = 0x20000; }},
      {"screen locked", [](auto& c) { c.screenLocked = true; }},
      {"not on the console", [](auto& c) { c.sessionOnConsole = false; }},
      {"pointer elsewhere", [](auto& c) { c.pointerOnDisplay = false; }},
  };
  std::uint64_t id = 0;
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system.conditions = FastSwipeConditions{20.0, 30.0, true, true, false, false, false, 0};
    c.arrange(system.conditions);
    results.clear();
    // The monitor runs through all the cases without a restart, so the id must rise each time; a
    // repeated one would get no reply.
    request(++id, 13);
    main.runUntilIdle();
    EXPECT_EQ(results, expectedResult(id, "unavailable"));
  }
  EXPECT_TRUE(swipes.empty());
  EXPECT_TRUE(spaces.selections.empty());  // no other way is tried
}

TEST_F(FastSwipeTest, VerifyThatTurningFastSwitchingOffMeanwhileInterrupts) {
  start();
  // The preference changes inside the swipe callback, after the monitor has already chosen the
  // swipe, so the result shows that the setting is still watched during the wait. ASSERT_TRUE
  // returns from the lambda on failure, which compiles only because the lambda returns void.
  onSwipe = [&](int) { ASSERT_TRUE(defaults.set("fastSpaceSwitchEnabled", false).ok()); };
  request(1, 13);
  main.advance(100ms);
  EXPECT_EQ(results, expectedResult(1, "interrupted"));
}

TEST_F(FastSwipeTest, VerifyThatWithoutTheSwipeFormatTheDesktopWayRuns) {
  system.osMajor = 0;
  start();
  request(1, 13);
  main.advance(1s);
  EXPECT_EQ(results, expectedResult(1, "success"));
  EXPECT_TRUE(swipes.empty());
  EXPECT_EQ(spaces.selections, std::vector<std::uint64_t>{13});
}

}  // namespace
}  // namespace vesk::host

namespace vesk::host {
namespace {

// A step to the neighbouring desktop through the window manager's request: never past the first
// or the last desktop, and nothing asked when the desktops cannot be read.
TEST(EwmhSpacesSystemTest, VerifyThatAStepSelectsTheNeighbourWithoutWrapping) {
  struct NoDisplays final : DisplayBoundsProvider {
    std::optional<media::DisplayGeometry> bounds(std::uint32_t) override { return std::nullopt; }
  } displays;
  // Three desktops with the one at index 1 current. The steps go from index 1 to 0, are refused
  // there, go on to 1 and 2 and are refused again, which leaves the selected ids 1, 2, 3. A
  // refused step returns false and selects nothing.
  platform::spaces::MemoryDesktopSpaces desktops(platform::spaces::DesktopList{3, 1});
  EwmhSpacesSystem system(desktops, displays);
  EXPECT_TRUE(system.stepDesktop(-1));
  EXPECT_EQ(desktops.selections(), std::vector<std::uint64_t>{platform::spaces::DesktopList::spaceID(0)});
  EXPECT_FALSE(system.stepDesktop(-1));
  EXPECT_TRUE(system.stepDesktop(1));
  EXPECT_TRUE(system.stepDesktop(1));
  EXPECT_FALSE(system.stepDesktop(1));
  EXPECT_EQ(desktops.selections(), (std::vector<std::uint64_t>{1, 2, 3}));
  desktops.setDesktops(std::nullopt);
  EXPECT_FALSE(system.stepDesktop(1));
  EXPECT_EQ(desktops.selections().size(), 3u);
}

}  // namespace
}  // namespace vesk::host
