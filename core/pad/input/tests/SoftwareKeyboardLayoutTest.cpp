/*
 * Checks the sizes and key tables of the on-screen keyboard. `SoftwareKeyboardMetrics` takes the
 * available width and height, chooses a side-by-side or stacked arrangement and derives key,
 * keyboard and pointer sizes from it, while `SoftwareKeyboardRowMetrics` shares one row's width
 * among its keys. The layout functions supply the keys themselves, with separate number and
 * punctuation tables for ANSI and JIS.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "core/pad/input/SoftwareKeyboardLayout.h"
#include "core/pad/input/SoftwareKeyboardMetrics.h"

namespace vesk::input {
namespace {

TEST(SoftwareKeyboardMetricsTest, LandscapeTabletIsSideBySide) {
  const SoftwareKeyboardMetrics metrics(1194, 834);
  EXPECT_TRUE(metrics.sideBySide);
  // The deck takes half of the height: 834 / 2 = 417.
  EXPECT_DOUBLE_EQ(metrics.deckHeight, 417);
  EXPECT_TRUE(metrics.showsNumberRow);
  EXPECT_DOUBLE_EQ(metrics.keyHeight, 51);
  // Five rows of 51 plus four gaps of 6 make 279, which is the deck height less 138.
  EXPECT_DOUBLE_EQ(metrics.keyboardHeight, 279);
  EXPECT_NEAR(metrics.keyboardWidth, 836.4, 1e-9);
  // Keyboard and pointer widths add up to 1158, leaving 36 of the 1194 outside both.
  EXPECT_NEAR(metrics.pointerWidth, 321.6, 1e-9);
  EXPECT_DOUBLE_EQ(metrics.pointerHeight, 279);
  EXPECT_NEAR(metrics.wideKeyWidth(), (836.4 - 60) / 11.5 * 1.5, 1e-9);
  // About 836.4 - 101.27 - 6 = 729.13, the 6 being the gap next to the wide key.
  EXPECT_NEAR(metrics.rowWidthBesideWideKey(), 836.4 - metrics.wideKeyWidth() - 6, 1e-9);
}

TEST(SoftwareKeyboardMetricsTest, PortraitTabletIsStacked) {
  const SoftwareKeyboardMetrics metrics(834, 1194);
  EXPECT_FALSE(metrics.sideBySide);
  EXPECT_DOUBLE_EQ(metrics.deckHeight, 597);
  EXPECT_TRUE(metrics.showsNumberRow);
  EXPECT_DOUBLE_EQ(metrics.keyHeight, 52);
  EXPECT_DOUBLE_EQ(metrics.keyboardHeight, 284);
  EXPECT_DOUBLE_EQ(metrics.keyboardWidth, 810);
  EXPECT_DOUBLE_EQ(metrics.pointerWidth, 810);
  // Stacked, the pointer area gets what the keyboard leaves: 597 - 138 - 284 - 12 = 163.
  EXPECT_DOUBLE_EQ(metrics.pointerHeight, 163);
}

TEST(SoftwareKeyboardMetricsTest, EdgesOfTheArrangement) {
  // Equal sides are stacked; a short deck hides the number row and clamps the pointer area.
  const SoftwareKeyboardMetrics square(950, 950);
  EXPECT_FALSE(square.sideBySide);
  EXPECT_FALSE(square.showsNumberRow);
  EXPECT_DOUBLE_EQ(square.keyHeight, 44);
  // Without the number row there are four rows and three gaps: 4 * 44 + 18 = 194.
  EXPECT_DOUBLE_EQ(square.keyboardHeight, 194);
  EXPECT_DOUBLE_EQ(square.pointerHeight, 475 - 138 - 194 - 12);

  const SoftwareKeyboardMetrics wideShort(1366, 700);
  EXPECT_TRUE(wideShort.sideBySide);
  EXPECT_FALSE(wideShort.showsNumberRow);  // H = 212
  // Keys stretch to fill the height: (212 - 18) / 4 = 48.5.
  EXPECT_DOUBLE_EQ(wideShort.keyHeight, (212.0 - 18) / 4);
  EXPECT_DOUBLE_EQ(wideShort.keyboardHeight, 212);

  const SoftwareKeyboardMetrics tall(2000, 1900);
  EXPECT_DOUBLE_EQ(tall.keyHeight, 60);  // at most 60
  EXPECT_DOUBLE_EQ(tall.keyboardHeight, 24 + 5 * 60);

  // A negative or non-finite width gives zero widths even though the height is valid. Infinity is
  // greater than 800 but still does not select the side-by-side arrangement.
  for (double bad : {-10.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    const SoftwareKeyboardMetrics metrics(bad, 800);
    EXPECT_FALSE(metrics.sideBySide);
    EXPECT_DOUBLE_EQ(metrics.keyboardWidth, 0);
    EXPECT_DOUBLE_EQ(metrics.pointerWidth, 0);
    EXPECT_DOUBLE_EQ(metrics.wideKeyWidth(), 0);
    EXPECT_DOUBLE_EQ(metrics.rowWidthBesideWideKey(), 0);
  }
}

TEST(SoftwareKeyboardRowMetricsTest, RowLeavesRoomForKeysAndGaps) {
  const SoftwareKeyboardRowMetrics row(10, 600, 10);
  // Ten keys have nine gaps of 6, and the inset applies on both sides: 600 - 54 - 20 = 526.
  EXPECT_DOUBLE_EQ(row.availableWidth, 526);
  EXPECT_DOUBLE_EQ(row.keyWidth(1, 10), 52.6);
  EXPECT_DOUBLE_EQ(row.keyWidth(1, 0), 0);
  EXPECT_DOUBLE_EQ(row.keyWidth(0, 10), 0);
  EXPECT_DOUBLE_EQ(row.keyWidth(std::numeric_limits<double>::infinity(), 10), 0);
  // With no keys there are no gaps, so only the two insets are taken off.
  EXPECT_DOUBLE_EQ(SoftwareKeyboardRowMetrics(0, 100, 10).availableWidth, 80);
  // 29 gaps need 174, more than the 80 left inside the insets, so the width stops at 0 instead of
  // going negative.
  EXPECT_DOUBLE_EQ(SoftwareKeyboardRowMetrics(30, 100, 10).availableWidth, 0);
  EXPECT_DOUBLE_EQ(SoftwareKeyboardRowMetrics(2, 100, -5).inset, 0);
  // The negative inset counts as 0, leaving 100 - 6 = 94.
  EXPECT_DOUBLE_EQ(SoftwareKeyboardRowMetrics(2, 100, -5).availableWidth, 94);
}

TEST(SoftwareKeyboardKeyTest, IdentifierAndLabel) {
  const auto keys = SoftwareKeyboardLayout::letterKeys("qa");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].usage, 4);
  // The identifier joins the usage and the key's modifier bits in decimal, so the same usage with
  // other bits stays distinct; 0x100000 below becomes 1048576.
  EXPECT_EQ(keys[1].id(), "4-0");
  EXPECT_EQ(keys[1].label(false), "a");
  EXPECT_EQ(keys[1].label(true), "A");
  EXPECT_EQ(keys[0].usage, 20);
  const SoftwareKeyboardKey plain{42, "⌫", std::nullopt, 0x100000, 1.5};
  EXPECT_EQ(plain.id(), "42-1048576");
  // A key without a shifted label keeps its normal one under shift.
  EXPECT_EQ(plain.label(true), "⌫");
}

TEST(SoftwareKeyboardLayoutTest, NumberRowsDifferInTheirShiftedSymbols) {
  const auto ansi = SoftwareKeyboardLayout::numberRow(true);
  const auto jis = SoftwareKeyboardLayout::numberRow(false);
  ASSERT_EQ(ansi.size(), 10u);
  ASSERT_EQ(jis.size(), 10u);
  std::string ansiShifted, jisShifted, digits;
  for (std::size_t i = 0; i < 10; ++i) {
    // The row ends with 0, whose usage 39 follows 38 for 9, so position and usage rise together.
    EXPECT_EQ(ansi[i].usage, 30 + i);
    EXPECT_EQ(jis[i].usage, 30 + i);
    digits += ansi[i].normal;
    ansiShifted += *ansi[i].shifted;
    jisShifted += *jis[i].shifted;
  }
  EXPECT_EQ(digits, "1234567890");
  EXPECT_EQ(ansiShifted, "!@#$%^&*()");
  // The last JIS key has 0 as its shifted label too, so `shifted` is set on all ten keys and can
  // be dereferenced above.
  EXPECT_EQ(jisShifted, "!\"#$%&'()0");
}

TEST(SoftwareKeyboardLayoutTest, PunctuationKeysPerLayout) {
  const auto ansi = SoftwareKeyboardLayout::punctuationKeys(true);
  const auto jis = SoftwareKeyboardLayout::punctuationKeys(false);
  ASSERT_EQ(ansi.size(), 8u);
  ASSERT_EQ(jis.size(), 9u);
  EXPECT_EQ(ansi[2], (SoftwareKeyboardKey{49, "\\", "|", 0, 1}));
  EXPECT_EQ(ansi[7], (SoftwareKeyboardKey{52, "'", "\"", 0, 1}));
  EXPECT_EQ(jis[2], (SoftwareKeyboardKey{137, "¥", "|", 0, 1}));
  EXPECT_EQ(jis[3], (SoftwareKeyboardKey{47, "@", "`", 0, 1}));
  EXPECT_EQ(jis[8], (SoftwareKeyboardKey{135, "\\", "_", 0, 1}));
  // Each key appears once per layout.
  std::set<std::string> ids;
  for (const auto& key : jis) ids.insert(key.id());
  EXPECT_EQ(ids.size(), jis.size());
  const auto& bottom = SoftwareKeyboardLayout::bottomPunctuationKeys();
  ASSERT_EQ(bottom.size(), 3u);
  EXPECT_EQ(bottom[2], (SoftwareKeyboardKey{56, "/", "?", 0, 1}));
  // Equal addresses show that both calls return the same list rather than a fresh copy.
  EXPECT_EQ(&bottom, &SoftwareKeyboardLayout::bottomPunctuationKeys());
}

}  // namespace
}  // namespace vesk::input
