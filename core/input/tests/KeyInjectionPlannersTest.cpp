/*
 * Checks the planners that turn key requests into ordered press and release events, and the
 * calculation of the modifier flags sent with such events. The planners tested here are pure
 * functions: the caller passes in which keys are held, and the expected lists fix both the content
 * and the order of the events. A recurring rule is that modifiers stay down around the keys they
 * modify, while ordinary keys are tapped. The last test covers the names and default arrow keys of
 * the system gestures.
 */
#include "core/input/KeyInjectionPlanners.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/input/KeyboardModifierProjection.h"
#include "core/input/desktop/MacSystemGesture.h"

namespace vesk::input {
namespace {

KeyboardTransition down(HIDUsage u) { return {u, true}; }
KeyboardTransition up(HIDUsage u) { return {u, false}; }

TEST(RemoteKeyInjectionPlannerTest, PlansEachKeyMessageCase) {
  struct Case {
    const char* name;
    HIDUsage usage;
    bool isDown, isRepeat, isHeld;
    KeyboardTransitions expected;
  };
  // Modifiers follow the real key, with one event per actual change of state. Other keys are
  // pressed and released at once, so their later release has nothing left to do. A repeat taps
  // again only if the key is held and is not one of those excluded from repeating, such as
  // function, lock and language keys. 79, 89 and 138 lie near excluded codes and must still
  // repeat.
  const std::vector<Case> cases = {
      {"modifier press", 225, true, false, false, {down(225)}},
      {"modifier press while held", 225, true, false, true, {}},
      {"modifier repeat", 225, true, true, true, {}},
      {"modifier release", 225, false, false, true, {up(225)}},
      {"modifier release not held", 225, false, false, false, {}},
      {"letter press taps at once", 4, true, false, false, {down(4), up(4)}},
      {"letter release gives nothing", 4, false, false, true, {}},
      {"second press while held", 4, true, false, true, {}},
      {"letter repeat while held", 4, true, true, true, {down(4), up(4)}},
      {"letter repeat not held", 4, true, true, false, {}},
      {"F5 repeat", 62, true, true, true, {}},
      {"Caps Lock repeat", 57, true, true, true, {}},
      {"Pause repeat", 72, true, true, true, {}},
      {"Num Lock repeat", 83, true, true, true, {}},
      {"Application repeat", 101, true, true, true, {}},
      {"Power repeat", 102, true, true, true, {}},
      {"F13 repeat", 104, true, true, true, {}},
      {"F24 repeat", 115, true, true, true, {}},
      {"LANG1 repeat", 144, true, true, true, {}},
      {"LANG2 repeat", 145, true, true, true, {}},
      {"Right Arrow repeat", 79, true, true, true, {down(79), up(79)}},
      {"keypad 1 repeat (just past Num Lock)", 89, true, true, true, {down(89), up(89)}},
      {"International4 repeat", 138, true, true, true, {down(138), up(138)}},
      {"F5 first press", 62, true, false, false, {down(62), up(62)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RemoteKeyInjectionPlanner::transitions(c.usage, c.isDown, c.isRepeat, c.isHeld), c.expected);
  }
}

TEST(KeyboardChordInjectionPlannerTest, PressesTheChordModifierOnlyWhenNeeded) {
  // Either of these counts as the chord's modifier when held. The separate argument 227 is the one
  // to press when neither is.
  const HIDUsageSet commands = {227, 231};
  struct Case {
    const char* name;
    HIDUsageSet held;
    bool force;
    KeyboardTransitions expected;
  };
  // A modifier is released at the end only if it was not held before, so the user's own key stays
  // down. Forcing presses a held modifier again, the smallest one if there are several: {227, 231}
  // gives 227 and {231} gives 231.
  const std::vector<Case> cases = {
      {"nothing held", {}, false, {down(227), down(6), up(6), up(227)}},
      {"other keys held", {4, 225}, false, {down(227), down(6), up(6), up(227)}},
      {"right command held", {231}, false, {down(6), up(6)}},
      {"both held, forced: the smallest is pressed and kept", {227, 231}, true, {down(227), down(6), up(6)}},
      {"right command held, forced", {231}, true, {down(231), down(6), up(6)}},
      {"nothing held, forced", {}, true, {down(227), down(6), up(6), up(227)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeyboardChordInjectionPlanner::transitions(6, commands, 227, c.held, c.force), c.expected);
  }
  // With an empty set of accepted modifiers, the held 231 does not count, so 227 is pressed and
  // released around the key.
  EXPECT_EQ(KeyboardChordInjectionPlanner::transitions(25, {}, 227, {231}, false),
            (KeyboardTransitions{down(227), down(25), up(25), up(227)}));
}

TEST(KeyboardSystemGestureInjectionPlannerTest, TapsTheUsage) {
  EXPECT_EQ(KeyboardSystemGestureInjectionPlanner::transitions(80), (KeyboardTransitions{down(80), up(80)}));
}

TEST(KeyboardTransitionPlannerTest, ModifiersWrapTheKeysTheyModify) {
  // On press the modifiers go first, on release they go last. Each group is sorted by code in both
  // directions, so the release order is 224, 225 and not the reverse of the press order.
  const std::vector<HIDUsage> usages = {4, 225, 224};
  EXPECT_EQ(KeyboardTransitionPlanner::transitions(usages, true),
            (KeyboardTransitions{down(224), down(225), down(4)}));
  EXPECT_EQ(KeyboardTransitionPlanner::transitions(usages, false), (KeyboardTransitions{up(4), up(224), up(225)}));
  const std::vector<HIDUsage> mixed = {231, 30, 5, 224};
  EXPECT_EQ(KeyboardTransitionPlanner::transitions(mixed, true),
            (KeyboardTransitions{down(224), down(231), down(5), down(30)}));
}

TEST(KeyboardPressBatchPlannerTest, InputModeKeysKeepOnlyModifiers) {
  struct Case {
    std::vector<HIDUsage> in, out;
  };
  // If a batch contains an input mode key, ordinary keys are removed while modifiers and all mode
  // keys stay in their given order: {139, 4, 229, 138} loses only the 4. Without a mode key the
  // batch is unchanged.
  const std::vector<Case> cases = {
      {{4, 224, 144}, {224, 144}},
      {{4, 5}, {4, 5}},
      {{139, 4, 229, 138}, {139, 229, 138}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(KeyboardPressBatchPlanner::pressBatch(c.in), c.out);
  }
}

TEST(KeyboardModifierProjectionTest, ProjectsFlagsOfEachKeyEvent) {
  struct Case {
    const char* name;
    std::uint32_t base;
    HIDUsageSet held;
    KeyboardTransition transition;
    std::uint32_t expected;
  };
  // The event itself counts over the held set: releasing 227 clears the command bit although 227
  // is still listed as held. Left and right keys share a bit, so releasing 225 keeps shift while
  // 229 is down. Base bits outside 0x3F0000 are dropped, which turns 0xFFFFFFFF into 0x3F0000.
  const std::vector<Case> cases = {
      {"release of held command clears the base command bit", 0x100000, {227}, up(227), 0},
      {"out-of-mask base bit is dropped", 0x800000, {}, down(4), 0},
      {"shift press with base 0", 0, {}, down(225), 0x20000},
      {"release of left shift while right shift stays", 0x20000, {225, 229}, up(225), 0x20000},
      {"caps lock and numeric pad pass through", 0x210000, {}, down(4), 0x210000},
      {"held control and option on a letter", 0, {224, 230, 4}, down(5), 0x40000 | 0x80000},
      {"release of a letter keeps held command", 0, {227, 4}, up(4), 0x100000},
      {"release of a modifier not in the base", 0x100000, {225}, up(225), 0x100000},
      {"all forwarded bits with device bits dropped", 0xFFFFFFFF, {}, down(4), 0x3F0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeyboardModifierProjection::eventFlags(c.base, c.held, c.transition), c.expected);
  }
}

TEST(MacSystemGestureTest, RawValuesAndDefaults) {
  EXPECT_EQ(macSystemGestureFromRaw("missionControl"), MacSystemGesture::missionControl);
  EXPECT_EQ(macSystemGestureFromRaw("MissionControl"), std::nullopt);
  EXPECT_EQ(macSystemGestureFromRaw(""), std::nullopt);
  // The entries are matched by position with kAllMacSystemGestures, so both lists must change
  // together in order and length.
  const std::vector<HIDUsage> arrows = {80, 79, 82, 81};
  for (std::size_t i = 0; i < kAllMacSystemGestures.size(); ++i) {
    const MacSystemGesture g = kAllMacSystemGestures[i];
    SCOPED_TRACE(std::string(rawValue(g)));
    EXPECT_EQ(macSystemGestureFromRaw(rawValue(g)), g);
    EXPECT_EQ(defaultArrowUsage(g), arrows[i]);
  }
  // This is the control bit 0x40000 combined with the numeric pad bit 0x200000, which macOS also
  // sets for arrow keys.
  EXPECT_EQ(kMacSystemGestureDefaultModifierBits, 0x240000u);
}

}  // namespace
}  // namespace vesk::input
