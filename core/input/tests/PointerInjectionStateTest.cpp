/*
 * Drives the planner that turns remote pointer messages into press, drag and move actions, and
 * checks both the returned action list and the state left behind. Button messages and position
 * updates share one sequence number, so the order in which a test feeds them decides what is
 * accepted. Separate tests cover the helpers that pick a button from a mask, count clicks, and
 * merge held modifier keys into event flags.
 */
#include "core/input/PointerInjectionState.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace vesk::input {
namespace {

using A = PointerInjectionAction;
constexpr auto kPrimary = PointerButton::primary;
constexpr auto kSecondary = PointerButton::secondary;
constexpr auto kMiddle = PointerButton::middle;

class PointerInjectionStateTest : public ::testing::Test {
 protected:
  PointerInjectionState state;
};

TEST_F(PointerInjectionStateTest, OneSequenceCounterOrdersBothChannels) {
  EXPECT_EQ(state.planButton(5, kPrimary, true, 1), (PointerInjectionActions{A::press(kPrimary, true, 1)}));
  // A fast-channel update older than the button message is dropped, and so is an equal one.
  EXPECT_TRUE(state.planUpdate(4, 0u).empty());
  // Mask 0 would release the primary button if it were applied, so the held check below also shows
  // that a dropped update leaves the state alone.
  EXPECT_TRUE(state.planUpdate(5, 0u).empty());
  EXPECT_TRUE(state.heldButtons.contains(kPrimary));
  // Without a mask the held buttons stay as they are, so a newer update becomes a drag.
  EXPECT_EQ(state.planUpdate(6, std::nullopt), (PointerInjectionActions{A::drag(kPrimary)}));
  // ... and a late button message from the reliable channel too.
  EXPECT_TRUE(state.planButton(6, kPrimary, false, 1).empty());
  EXPECT_TRUE(state.heldButtons.contains(kPrimary));
  EXPECT_EQ(state.highestSequence, 6u);
}

TEST_F(PointerInjectionStateTest, ClickCountIsLimitedToOneToThree) {
  const std::vector<std::pair<std::uint32_t, std::uint8_t>> cases = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {7, 3},
                                                                     {0xFFFFFFFF, 3}};
  std::uint64_t sequence = 1;
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    // The sequence must rise with each press, otherwise the second one would be dropped as stale.
    // A press of a button already held is still planned.
    EXPECT_EQ(state.planButton(sequence++, kSecondary, true, given),
              (PointerInjectionActions{A::press(kSecondary, true, expected)}));
  }
}

TEST_F(PointerInjectionStateTest, PlansUpdatesAgainstTheHeldButtons) {
  struct Case {
    const char* name;
    PointerButtonSet held;
    std::optional<std::uint32_t> mask;
    PointerInjectionActions expected;
    PointerButtonSet heldAfter;
  };
  // Mask bits 1, 2 and 4 stand for primary, secondary and middle. Going from 2 to 5 plans the
  // release of secondary first, then the presses of primary and middle, then one drag for the
  // lowest held button. Mask 8 names none of the three, so the held buttons are released and a
  // plain move follows.
  const std::vector<Case> cases = {
      {"mask 5 while secondary held",
       PointerButtonSet::fromMask(2),
       5u,
       {A::press(kSecondary, false, 1), A::press(kPrimary, true, 1), A::press(kMiddle, true, 1), A::drag(kPrimary)},
       PointerButtonSet::fromMask(5)},
      {"no mask, primary held", PointerButtonSet::fromMask(1), std::nullopt, {A::drag(kPrimary)},
       PointerButtonSet::fromMask(1)},
      {"no mask, nothing held", {}, std::nullopt, {A::move()}, {}},
      {"mask 8 releases everything",
       PointerButtonSet::fromMask(7),
       8u,
       {A::press(kPrimary, false, 1), A::press(kSecondary, false, 1), A::press(kMiddle, false, 1), A::move()},
       {}},
      {"unchanged mask just drags the lowest", PointerButtonSet::fromMask(6), 6u, {A::drag(kSecondary)},
       PointerButtonSet::fromMask(6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointerInjectionState s{10, c.held};
    EXPECT_EQ(s.planUpdate(11, c.mask), c.expected);
    EXPECT_EQ(s.heldButtons, c.heldAfter);
    EXPECT_EQ(s.highestSequence, 11u);
  }
}

TEST_F(PointerInjectionStateTest, ReleaseAllKeepsTheSequenceUntilReset) {
  state = PointerInjectionState{40, PointerButtonSet::fromMask(5)};
  EXPECT_EQ(state.releaseAll(), (PointerInjectionActions{A::press(kPrimary, false, 1), A::press(kMiddle, false, 1)}));
  EXPECT_TRUE(state.heldButtons.empty());
  EXPECT_TRUE(state.releaseAll().empty());
  // Sequence 40 was already reached before the release, so this press is dropped; only after the
  // reset does a low number such as 1 get through again.
  EXPECT_TRUE(state.planUpdate(40, 1u).empty());
  state.reset();
  EXPECT_EQ(state, PointerInjectionState{});
  EXPECT_EQ(state.planUpdate(1, std::nullopt), (PointerInjectionActions{A::move()}));
}

TEST(PointerButtonTest, MaskResolverRawValuesAndJSON) {
  // The lowest known bit wins: 6 holds secondary and middle, so secondary is returned.
  EXPECT_EQ(PointerButtonMaskResolver::button(6), kSecondary);
  EXPECT_EQ(PointerButtonMaskResolver::button(4), kMiddle);
  EXPECT_EQ(PointerButtonMaskResolver::button(7), kPrimary);
  EXPECT_EQ(PointerButtonMaskResolver::button(0), std::nullopt);
  EXPECT_EQ(PointerButtonMaskResolver::button(8), std::nullopt);
  EXPECT_EQ(pointerButtonFromRaw(3), std::nullopt);
  // Raw values are not mask bits: middle is raw 2 but mask bit 4.
  EXPECT_EQ(nlohmann::json::parse("2").get<PointerButton>(), kMiddle);
  EXPECT_EQ(nlohmann::json(kSecondary).dump(), "1");
  EXPECT_THROW(nlohmann::json::parse("3").get<PointerButton>(), nlohmann::json::exception);
}

TEST(PointerClickSequenceTest, CountsQuickNearPressesOfOneButton) {
  constexpr std::uint64_t kInterval = 500'000;
  PointerClickSequence clicks;
  EXPECT_EQ(clicks.registerPress(kPrimary, 1'000'000, kInterval, 10, 10, 4), 1);
  // 300 ms and a shift of (2, 1) from the press before stay within the 500 ms interval and the
  // distance of 4, so the count rises. It stops at 3.
  EXPECT_EQ(clicks.registerPress(kPrimary, 1'300'000, kInterval, 12, 11, 4), 2);
  EXPECT_EQ(clicks.registerPress(kPrimary, 1'600'000, kInterval, 12, 11, 4), 3);
  EXPECT_EQ(clicks.registerPress(kPrimary, 1'900'000, kInterval, 12, 11, 4), 3);
  EXPECT_EQ(clicks.registerPress(kSecondary, 2'000'000, kInterval, 12, 11, 4), 1);
  EXPECT_EQ(clicks.registerPress(kSecondary, 1'999'999, kInterval, 12, 11, 4), 1);  // earlier timestamp
  EXPECT_EQ(clicks.registerPress(kSecondary, 2'499'999, kInterval, 12, 11, 4), 2);  // interval inclusive
  // A press that restarts the count still becomes the new reference: the next one lands on the
  // same spot, but 500,001 µs later, one past the interval.
  EXPECT_EQ(clicks.registerPress(kSecondary, 2'600'000, kInterval, 40, 11, 4), 1);  // too far
  EXPECT_EQ(clicks.registerPress(kSecondary, 3'100'001, kInterval, 40, 11, 4), 1);  // too late
  EXPECT_EQ(clicks.lastButton, kSecondary);
  EXPECT_EQ(clicks.lastTimestampMicros, 3'100'001u);
}

TEST(PointerModifierProjectionTest, OrsTheHeldModifierFlags) {
  EXPECT_EQ(PointerModifierProjection::eventFlags({227, 4, 229}), 0x120000u);
  EXPECT_EQ(PointerModifierProjection::eventFlags({}), 0u);
  // 224 and 228 share 0x40000, 230 adds 0x80000 and 232 adds nothing, which makes 0xC0000.
  EXPECT_EQ(PointerModifierProjection::eventFlags({224, 228, 230, 232}), 0xC0000u);
}

}  // namespace
}  // namespace vesk::input
