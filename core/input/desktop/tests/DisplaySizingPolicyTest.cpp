/*
 * Pins down how a desktop display mode is chosen for a viewport, and how that choice is rated and
 * reported. The tests build modes by hand, pass them with a reference mode to the selection and
 * compare the id that comes back. Selection first refuses bad viewports and references, then
 * filters candidates one by one, then ranks those left either by aspect agreement or by how well
 * they fill the width, with fixed tie-breaks. Score and fit status are checked directly, and the
 * status names and texts last. No state is shared between tests.
 */
#include "core/input/desktop/DisplaySizingPolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vesk::input {
namespace {

// A HiDPI mode of w × h points at `hz`.
DesktopDisplayMode retina(std::uint32_t id, std::int64_t w, std::int64_t h, double hz = 60) {
  // Twice as many pixels as points on each side makes the mode HiDPI; `plain` below has equal
  // counts and so is not.
  return {id, w, h, 2 * w, 2 * h, hz, true};
}
DesktopDisplayMode plain(std::uint32_t id, std::int64_t w, std::int64_t h, double hz = 60) {
  return {id, w, h, w, h, hz, true};
}

// Reduces the chosen mode to its id so that a refusal compares as `nullopt`. `W` and `H` are the
// viewport, and `aspect` turns the aspect preference on.
std::optional<std::uint32_t> chosenID(const std::vector<DesktopDisplayMode>& modes, const DesktopDisplayMode& ref,
                                      std::int64_t W, std::int64_t H, bool aspect) {
  const auto m = DisplaySizingPolicy::selectMode(modes, ref, W, H, aspect);
  return m ? std::optional<std::uint32_t>(m->id) : std::nullopt;
}

// Each viewport side must lie in 320...4096: 319 and 4097 fail while 320 × 4096 passes. The last
// two checks use a viewport that mode 2 fits exactly, so only the reference's zero width or 16385
// height can cause the refusal.
TEST(DisplaySizingPolicyTest, RefusesUnsupportedViewportsAndReferences) {
  const auto ref = plain(1, 1920, 1080);
  const std::vector<DesktopDisplayMode> modes = {ref, plain(2, 1366, 1024)};
  EXPECT_EQ(chosenID(modes, ref, 319, 1000, false), std::nullopt);
  EXPECT_EQ(chosenID(modes, ref, 1000, 4097, true), std::nullopt);
  EXPECT_TRUE(chosenID(modes, ref, 320, 4096, false));
  EXPECT_EQ(chosenID(modes, plain(9, 0, 1080), 1366, 1024, false), std::nullopt);
  EXPECT_EQ(chosenID(modes, plain(9, 1920, 16385), 1366, 1024, false), std::nullopt);
}

TEST(DisplaySizingPolicyTest, ExtremeDriverValuesAreRefusedSafely) {
  // Doubling or multiplying this value overflows a signed 64-bit integer, which is undefined
  // behaviour, so sizes have to be bounded before any arithmetic on them.
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
  const auto ref = plain(1, 1920, 1080);
  // One defect per mode: enormous sizes, a negative width and a NaN refresh rate. Mode 4 would
  // otherwise fit exactly. NaN makes every ordered comparison false, so a check written as "reject
  // if below the minimum" would let it through.
  const std::vector<DesktopDisplayMode> modes = {{2, kHuge, kHuge, kHuge, kHuge, 60, true},
                                                 {3, -5, 600, 0, 0, 60, true},
                                                 {4, 1366, 1024, 1366, 1024, std::nan(""), true}};
  EXPECT_EQ(chosenID(modes, ref, 1366, 1024, false), std::nullopt);
  EXPECT_FALSE((DesktopDisplayMode{5, kHuge, kHuge, kHuge, kHuge, 60, true}).isHiDPI());
  EXPECT_EQ(chosenID({plain(6, 1366, 1024)}, {7, kHuge, kHuge, kHuge, kHuge, 60, true}, 1366, 1024, false),
            std::nullopt);
}

TEST(DisplaySizingPolicyTest, FiltersCandidates) {
  struct Case {
    const char* name;
    DesktopDisplayMode reference;
    DesktopDisplayMode candidate;
    bool allowed;
  };
  // Large enough that the limit on enlarging does not interfere: the viewport fits it at scale
  // 0.534, and a 1366 × 1024 candidate has scale 1.0. Each refusal below therefore comes from the
  // property its row names.
  const auto ref60 = plain(1, 2560, 1600, 60);
  const std::vector<Case> cases = {
      {"50 Hz under a 60 Hz reference", ref60, plain(2, 1366, 1024, 50), false},
      {"50 Hz under a 0 Hz reference", plain(1, 2560, 1600, 0), plain(2, 1366, 1024, 50), true},
      {"50 Hz under a 50 Hz reference", plain(1, 2560, 1600, 50), plain(2, 1366, 1024, 50), true},
      {"59 Hz under a 60 Hz reference", ref60, plain(2, 1366, 1024, 59), true},
      {"49 Hz never", plain(1, 2560, 1600, 0), plain(2, 1366, 1024, 49), false},
      {"0 Hz mode", ref60, plain(2, 1366, 1024, 0), true},
      {"infinite refresh", ref60, plain(2, 1366, 1024, std::numeric_limits<double>::infinity()), false},
      {"not usable", ref60, {2, 1366, 1024, 1366, 1024, 60, false}, false},
      {"too narrow", ref60, plain(2, 799, 1024), false},
      {"too low", ref60, plain(2, 1366, 599), false},
      {"too many pixels", ref60, retina(2, 2100, 1500), false},
      {"points above pixels", ref60, {2, 1366, 1024, 1000, 1024, 60, true}, false},
      {"non-HiDPI under a Retina reference", retina(1, 1440, 900), plain(2, 1366, 1024), false},
      {"HiDPI under a Retina reference", retina(1, 1440, 900), retina(2, 1366, 1024), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a single candidate, having a result means exactly that the filters let it pass; ranking
    // plays no part.
    EXPECT_EQ(chosenID({c.candidate}, c.reference, 1366, 1024, false).has_value(), c.allowed);
  }
}

TEST(DisplaySizingPolicyTest, NeverChoosesAModeMuchLargerThanTheReference) {
  // Viewport 1366 × 1024; reference 1280 × 800 fits at scale min(1.067, 1.28) = 1.067. A 1366 ×
  // 1024 mode would be a perfect fit but its scale 1.0 is below 0.98 × 1.067.
  const auto ref = plain(1, 1280, 800);
  // Once mode 2 is dropped, the reference scores about 0.32 and mode 3 about 0.49, so the
  // reference wins without the aspect preference. With it, mode 3's 4:3 agrees almost fully with
  // the viewport, while the reference's 16:10 reaches only 0.83.
  const std::vector<DesktopDisplayMode> modes = {plain(2, 1366, 1024), ref, plain(3, 1024, 768)};
  EXPECT_EQ(chosenID(modes, ref, 1366, 1024, false), 1u);
  EXPECT_EQ(chosenID(modes, ref, 1366, 1024, true), 3u);
  // When the only candidate is filtered out, the answer is none; the reference is not put in its
  // place.
  EXPECT_EQ(chosenID({plain(2, 1366, 1024)}, ref, 1366, 1024, true), std::nullopt);
}

TEST(DisplaySizingPolicyTest, TiesGoToTheReferenceThenTheLowerID) {
  const auto ref = plain(5, 1366, 1024, 60);
  // All three are identical in size and refresh. The reference has neither the lowest id nor the
  // first place, so its win shows that being the reference counts before the id.
  const std::vector<DesktopDisplayMode> twins = {plain(9, 1366, 1024, 60), plain(3, 1366, 1024, 60), ref};
  EXPECT_EQ(chosenID(twins, ref, 1366, 1024, true), 5u);
  EXPECT_EQ(chosenID(twins, ref, 1366, 1024, false), 5u);
  // This reference is absent from the candidates, so the later tie-breaks decide. With the aspect
  // preference, refresh is ignored and 3 wins although it runs at 120 Hz. Without it, 3 loses for
  // being further from 60 Hz, and 4 beats 9 by id.
  const auto other = plain(1, 2732, 2048, 60);
  const std::vector<DesktopDisplayMode> noRef = {plain(9, 1366, 1024, 60), plain(3, 1366, 1024, 120),
                                                 plain(4, 1366, 1024, 60)};
  EXPECT_EQ(chosenID(noRef, other, 1366, 1024, true), 3u);   // lower id
  EXPECT_EQ(chosenID(noRef, other, 1366, 1024, false), 4u);  // refresh closer, then lower id
}

TEST(DisplaySizingPolicyTest, AspectPreferenceKeepsOnlyTheBestAgreeingModes) {
  // Viewport 1200 x 800 (3:2) under a non-HiDPI reference, so HiDPI and plain modes compete.
  const auto ref = plain(1, 2400, 1600);
  const DesktopDisplayMode perfect = plain(10, 1200, 800);   // agreement 1, score 0.2
  const DesktopDisplayMode close = retina(11, 1190, 800);    // agreement 0.9917, score 0.003
  const DesktopDisplayMode worse = retina(12, 1176, 800);    // agreement 0.98, score 0.007
  // Guards the premise of the next check: if `perfect` also had the lower score, its win would not
  // show that agreement is filtered before scores are compared.
  ASSERT_LT(DisplaySizingPolicy::score(worse, 1200, 800), DisplaySizingPolicy::score(perfect, 1200, 800));
  // 0.02 worse agreement is dropped although its score is lower.
  EXPECT_EQ(chosenID({worse, perfect}, ref, 1200, 800, true), 10u);
  // Within 0.01 of the best it stays a candidate, and its score then wins.
  EXPECT_EQ(chosenID({worse, perfect, close}, ref, 1200, 800, true), 11u);
  // Among the modes that remain, the best agreement is what counts.
  EXPECT_EQ(chosenID({worse, close}, ref, 1200, 800, true), 11u);
}

TEST(DisplaySizingPolicyTest, WithoutAspectPreferenceModesThatFillTheWidthWin) {
  // Viewport 1366 × 1024. Mode 2 (1280 × 1024) leaves the width unfilled: W × h / w = 1092.8 > H.
  const auto ref = plain(1, 1920, 1200);
  // Mode 3 fills the width, as 1366 × 1000 / 1600 = 853.75 stays within 1024. By score alone mode
  // 2 would win, about 0.22 against 0.42, so this passes only if the width rule is applied before
  // the score.
  const std::vector<DesktopDisplayMode> modes = {plain(2, 1280, 1024), plain(3, 1600, 1000)};
  EXPECT_EQ(chosenID(modes, ref, 1366, 1024, false), 3u);
  // When none fills the width, all stay.
  EXPECT_EQ(chosenID({plain(2, 1280, 1024)}, ref, 1366, 1024, false), 2u);
}

TEST(DisplaySizingPolicyTest, FitStatusAndScore) {
  // A mode 2.5% too wide and 2.3% too low still counts as matched; 3% over on one side is already
  // nearest.
  EXPECT_EQ(DisplaySizingPolicy::fitStatus(plain(1, 1366, 1024), 1366, 1024), DisplaySizingStatus::matched);
  EXPECT_EQ(DisplaySizingPolicy::fitStatus(plain(1, 1400, 1000), 1366, 1024), DisplaySizingStatus::matched);
  EXPECT_EQ(DisplaySizingPolicy::fitStatus(plain(1, 1407, 1024), 1366, 1024), DisplaySizingStatus::nearest);
  EXPECT_EQ(DisplaySizingPolicy::fitStatus(plain(1, 1000, 1030), 1000, 1000), DisplaySizingStatus::nearest);
  EXPECT_NEAR(DisplaySizingPolicy::score(retina(1, 1366, 1024), 1366, 1024), 0, 1e-12);
  // The same size without HiDPI costs a flat 0.2, so a slightly misfitting HiDPI mode can beat an
  // exact plain one.
  EXPECT_NEAR(DisplaySizingPolicy::score(plain(1, 1366, 1024), 1366, 1024), 0.2, 1e-12);
  // 2000 × 1000 into 1000 × 1000: s = 0.5, |ln s| = 0.693, empty share 0.5.
  EXPECT_NEAR(DisplaySizingPolicy::score(retina(1, 2000, 1000), 1000, 1000), std::log(2.0) + 0.35 * 0.5, 1e-12);
}

TEST(DisplaySizingStatusTest, RawValuesAndTexts) {
  for (DisplaySizingStatus s : kAllDisplaySizingStatuses) {
    EXPECT_EQ(displaySizingStatusFromRaw(rawValue(s)), s);
    EXPECT_FALSE(displayText(s).empty());
  }
  // The round trip above would still pass if both directions were renamed together, so one raw
  // value is pinned as a literal.
  EXPECT_EQ(rawValue(DisplaySizingStatus::externallyChanged), "externallyChanged");
  EXPECT_EQ(displaySizingStatusFromRaw("Matched"), std::nullopt);
  EXPECT_EQ(displayText(DisplaySizingStatus::off), "このコンピュータの表示サイズを使用しています");
  EXPECT_EQ(displayText(DisplaySizingStatus::restoreFailed),
            "元の表示サイズに戻せませんでした。デスクトップのディスプレイ設定を確認してください");
}

}  // namespace
}  // namespace vesk::input
