/*
 * Covers three parts of pointer input: the on-screen order of trackpad, scroll rail and keyboard,
 * the rail that turns arrow holds or joystick deflection into scroll samples, and the trackpad
 * pointer that turns finger movement into a position from 0 to 1. A rail gesture goes through
 * `begin`, repeated `advance` calls and `end`, and its samples carry rising ids and a running
 * total. Elapsed time and timestamps are passed in, so the tests need no real clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/pad/input/SoftwarePointerLayout.h"
#include "core/pad/input/SoftwareScrollRailState.h"
#include "core/pad/input/SoftwareTrackpadPointer.h"

namespace vesk::input {
namespace {

using Part = SoftwarePointerLayoutPart;
using Rail = SoftwareScrollRailState;
using P = RemoteScrollPhase;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SoftwarePointerLayoutTest, PartsTitlesAndStoredValues) {
  EXPECT_EQ(softwarePointerLayoutFromStored("left"), SoftwarePointerLayout::left);
  // The stored form falls back to `split` for empty or unknown text, while the raw form below
  // reports that nothing matched.
  EXPECT_EQ(softwarePointerLayoutFromStored(""), SoftwarePointerLayout::split);
  EXPECT_EQ(softwarePointerLayoutFromStored("Left"), SoftwarePointerLayout::split);
  EXPECT_EQ(softwarePointerLayoutFromRaw("rigth"), std::nullopt);
  EXPECT_EQ(pointerParts(SoftwarePointerLayout::right), (std::array<Part, 2>{Part::scrollRail, Part::trackpad}));
  EXPECT_EQ(pointerParts(SoftwarePointerLayout::reversed), (std::array<Part, 2>{Part::scrollRail, Part::trackpad}));
  EXPECT_EQ(parts(SoftwarePointerLayout::split), (std::array<Part, 3>{Part::trackpad, Part::keyboard, Part::scrollRail}));
  EXPECT_EQ(parts(SoftwarePointerLayout::left), (std::array<Part, 3>{Part::trackpad, Part::scrollRail, Part::keyboard}));
  EXPECT_EQ(title(SoftwarePointerLayout::split), "左右に分ける（標準）");
  EXPECT_EQ(title(SoftwarePointerLayout::right), "右側にまとめる");
  EXPECT_TRUE(isGrouped(SoftwarePointerLayout::left));
  EXPECT_TRUE(isGrouped(SoftwarePointerLayout::right));
  EXPECT_FALSE(isGrouped(SoftwarePointerLayout::reversed));
}

TEST(SoftwareScrollRailStateTest, BeginNeedsAGestureAndIdleRail) {
  Rail rail;
  // Gesture id 0 is refused, and the rail stays idle.
  EXPECT_FALSE(rail.begin(0, Rail::Interaction::joystick(), 1));
  EXPECT_FALSE(rail.end(false, 1));
  EXPECT_FALSE(rail.advance(0.01, 1));
  const auto began = rail.begin(7, Rail::Interaction::arrow(Rail::Direction::down), 5);
  ASSERT_TRUE(began);
  // Pressing an arrow scrolls 48 points at once, negative for down. This is already sample 1, and
  // the running total includes it.
  EXPECT_EQ(*began, (RemoteScrollSample{0, -48, P::began, 7, 1, 0, -48, 5}));
  // A second `begin` is refused and leaves gesture 7 running, as the next two checks show.
  EXPECT_FALSE(rail.begin(8, Rail::Interaction::joystick(), 6));
  EXPECT_EQ(rail.gestureID(), 7u);
  EXPECT_EQ(rail.activeDirection(), Rail::Direction::down);
}

// Verify that holding an arrow scrolls nothing until 0.35 s, then only the part after it, at a
// speed ramping from 360 to 720 points per second.
TEST(SoftwareScrollRailStateTest, ArrowHoldRampsAfterTheDelay) {
  Rail rail;
  ASSERT_EQ(rail.begin(3, Rail::Interaction::arrow(Rail::Direction::up), 0)->deltaY, 48);
  // 1/60 s ticks up to a third of a second scroll nothing.
  for (int tick = 1; tick <= 20; ++tick) {
    SCOPED_TRACE(tick);
    EXPECT_FALSE(rail.advance(1.0 / 60.0, static_cast<std::uint64_t>(tick)));
  }
  // The tick from 1/3 s to 0.35 + 1/60 s scrolls only its last 1/60 s.
  const auto first = rail.advance(1.0 / 30.0, 21);
  ASSERT_TRUE(first);
  // The 20 ticks plus this one make 0.3667 s of holding, 0.0167 s past the delay.
  const double after = rail.heldSeconds() - 0.35;
  EXPECT_NEAR(after, 1.0 / 60.0, 1e-12);
  // The speed is 360 * (1 + seconds past the delay), taken at the end of the tick: 1/60 * 360 *
  // 1.0167 = 6.1 points.
  EXPECT_NEAR(first->deltaY, after * 360 * (1 + after), 1e-9);
  EXPECT_EQ(first->phase, P::changed);
  // The silent ticks used up no sample ids, so this follows directly after the `began` sample.
  EXPECT_EQ(first->sampleID, 2u);
  EXPECT_EQ(first->detectedAtMicros, 21u);

  // An over-long step counts as 1/30 s.
  const double before = rail.heldSeconds();
  const auto next = rail.advance(0.5, 100);
  ASSERT_TRUE(next);
  EXPECT_NEAR(rail.heldSeconds() - before, 1.0 / 30.0, 1e-12);
  const double ramp = rail.heldSeconds() - 0.35;
  // The hold is now 0.4 s, 0.05 s past the delay: 1/30 * 360 * 1.05 = 12.6 points.
  EXPECT_NEAR(next->deltaY, (1.0 / 30.0) * 360 * (1 + ramp), 1e-9);
  EXPECT_NEAR(next->cumulativeY, 48 + first->deltaY + next->deltaY, 1e-9);
  EXPECT_EQ(next->sampleID, 3u);

  // After a long hold the speed stays at 720.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(rail.advance(1.0 / 30.0, 200));
  // The ramp ends one second past the delay, and the 60 steps above add two seconds. 720 / 30
  // gives 24 points per step.
  EXPECT_NEAR(rail.advance(1.0 / 30.0, 300)->deltaY, 24, 1e-9);

  // Zero, negative and NaN steps yield no sample.
  EXPECT_FALSE(rail.advance(0, 1));
  EXPECT_FALSE(rail.advance(-1, 1));
  EXPECT_FALSE(rail.advance(kNaN, 1));
}

TEST(SoftwareScrollRailStateTest, DownArrowScrollsNegative) {
  Rail rail;
  ASSERT_TRUE(rail.begin(3, Rail::Interaction::arrow(Rail::Direction::down), 0));
  // Eleven steps reach 0.367 s, just past the delay; ten would stop at 0.333 s and add nothing to
  // the first -48.
  for (int i = 0; i < 11; ++i) (void)rail.advance(1.0 / 30.0, 1);
  EXPECT_LT(rail.cumulativeY(), -48);
}

TEST(SoftwareScrollRailStateTest, JoystickSpeedGrowsWithTheSquareOfTheDeflection) {
  struct Case {
    double deflection;
    std::optional<double> delta;
  };
  // Up to 0.08 either way is a dead zone. Beyond it the rest is rescaled and squared: (0.54 -
  // 0.08) / 0.92 = 0.5, squared 0.25, times 900 points per second over 1/30 s is 7.5. A deflection
  // of 5 is limited to 1, an infinite one has no effect, and the sign is reversed so that a
  // negative deflection scrolls positive.
  for (const Case& c : {Case{0.05, std::nullopt}, Case{-0.08, std::nullopt}, Case{-1, 30.0}, Case{0.54, -7.5},
                        Case{5, -30.0}, Case{kInf, std::nullopt}}) {
    SCOPED_TRACE(c.deflection);
    Rail rail;
    const auto began = rail.begin(9, Rail::Interaction::joystick(), 0);
    ASSERT_TRUE(began);
    // Unlike an arrow, the joystick starts with a sample that does not move.
    EXPECT_EQ(began->deltaY, 0);
    rail.setDeflection(c.deflection);
    const auto sample = rail.advance(1.0 / 30.0, 10);
    ASSERT_EQ(sample.has_value(), c.delta.has_value());
    if (sample) {
      EXPECT_NEAR(sample->deltaY, *c.delta, 1e-9);
    }
  }
}

TEST(SoftwareScrollRailStateTest, EndReportsTheGestureTotal) {
  Rail rail;
  ASSERT_TRUE(rail.begin(4, Rail::Interaction::joystick(), 0));
  rail.setDeflection(-1);
  EXPECT_EQ(rail.activeDirection(), Rail::Direction::up);
  ASSERT_TRUE(rail.advance(1.0 / 30.0, 1));
  ASSERT_TRUE(rail.advance(1.0 / 30.0, 2));
  const auto ended = rail.end(false, 3);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->phase, P::ended);
  EXPECT_EQ(ended->deltaY, 0);
  // One `began`, two `changed` and this `ended` sample make four.
  EXPECT_EQ(ended->sampleID, 4u);
  // Two full-speed steps of 30 points each; `end` itself adds no movement but repeats the total.
  EXPECT_NEAR(ended->cumulativeY, 60, 1e-9);
  EXPECT_EQ(ended->detectedAtMicros, 3u);
  EXPECT_FALSE(rail.isActive());
  EXPECT_EQ(rail.deflection(), 0);
  EXPECT_EQ(rail.activeDirection(), std::nullopt);

  ASSERT_TRUE(rail.begin(5, Rail::Interaction::arrow(Rail::Direction::up), 4));
  rail.setDeflection(1);  // ignored for arrows
  EXPECT_EQ(rail.deflection(), 0);
  // The first argument tells a cancelled gesture from one that ended normally.
  EXPECT_EQ(rail.end(true, 5)->phase, P::cancelled);
}

TEST(SoftwareTrackpadPointerTest, ConstructionAndSetLimitCoordinates) {
  // A coordinate that is not finite becomes the centre, 0.5, while a finite one is limited to 0 to
  // 1. Infinity therefore gives 0.5 below, not 1.
  EXPECT_EQ(SoftwareTrackpadPointer(kNaN, 2), SoftwareTrackpadPointer(0.5, 1));
  EXPECT_EQ(SoftwareTrackpadPointer(-1, kInf), SoftwareTrackpadPointer(0, 0.5));
  SoftwareTrackpadPointer pointer(0.2, 0.3);
  // One bad coordinate rejects the whole call, so the valid 0.9 is not applied either.
  pointer.set(kNaN, 0.9);
  EXPECT_EQ(pointer, SoftwareTrackpadPointer(0.2, 0.3));
  pointer.set(1.5, -0.5);
  EXPECT_EQ(pointer, SoftwareTrackpadPointer(1, 0));
}

TEST(SoftwareTrackpadPointerTest, MoveGainGrowsWithSpeed) {
  struct Case {
    const char* name;
    double dx, dy, width, ratio, sensitivity, speed;
    double x, y;
  };
  // At rest the gain is 0.75, so 100 points over a width of 400 move 0.1875; from a speed of 900
  // the gain is 2 and moves 0.5. Limits apply to the other inputs: width counts as at least 160,
  // sensitivity as at least 0.35, the ratio as at most 3 and a negative speed as 0. The ratio
  // scales vertical movement: 3 * 40 * 0.75 / 400 = 0.225.
  const Case cases[] = {
      {"at rest", 100, 0, 400, 1, 1, 0, 0.1 + 0.1875, 0.5},
      {"fast", 100, 0, 400, 1, 1, 900, 0.1 + 0.5, 0.5},
      {"faster", 100, 0, 400, 1, 1, 5000, 0.1 + 0.5, 0.5},
      {"narrow trackpad", 100, 0, 100, 1, 1, 0, 0.1 + 75.0 / 160, 0.5},
      {"negative speed", 100, 0, 400, 1, 1, -3, 0.1 + 0.1875, 0.5},
      {"low sensitivity", 100, 0, 400, 1, 0.1, 0, 0.1 + 0.1875 * 0.35, 0.5},
      {"vertical with ratio", 0, 40, 400, 4, 1, 0, 0.1, 0.5 + 3 * 40 * 0.75 / 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoftwareTrackpadPointer pointer(0.1, 0.5);
    EXPECT_TRUE(pointer.move(c.dx, c.dy, c.width, c.ratio, c.sensitivity, c.speed));
    EXPECT_NEAR(pointer.x, c.x, 1e-12);
    EXPECT_NEAR(pointer.y, c.y, 1e-12);
  }
}

TEST(SoftwareTrackpadPointerTest, MoveRefusesBadInputAndReportsOnlyChanges) {
  SoftwareTrackpadPointer pointer(0.9, 0.5);
  EXPECT_FALSE(pointer.move(0, 0, 400, 1, 1, 0));
  EXPECT_FALSE(pointer.move(kNaN, 1, 400, 1, 1, 0));
  EXPECT_FALSE(pointer.move(1, 1, 0, 1, 1, 0));
  EXPECT_FALSE(pointer.move(1, 1, 400, -1, 1, 0));
  EXPECT_FALSE(pointer.move(1, 1, 400, 1, kInf, 0));
  // The refused moves above left both coordinates as they were.
  EXPECT_EQ(pointer, SoftwareTrackpadPointer(0.9, 0.5));
  // The step would be 1000 * 0.75 / 400 = 1.875, so x stops at the edge.
  EXPECT_TRUE(pointer.move(1000, 0, 400, 1, 1, 0));
  EXPECT_EQ(pointer.x, 1);
  // The pointer is already at the edge, so a valid movement that changes nothing reports false.
  EXPECT_FALSE(pointer.move(1000, 0, 400, 1, 1, 0));
}

}  // namespace
}  // namespace vesk::input
