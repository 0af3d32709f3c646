#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "Vesk_Desktop_Host/ui/HostWindowFit.h"

namespace vesk::host::ui {
namespace {

// A 1920 × 1080 screen whose top 30 and bottom 50 are taken by panels.
constexpr FitRect kVisible{0, 30, 1920, 1000};
constexpr FrameMargins kMargins{2, 28, 2, 2};

// Verify the fitted frame: width from the content width, height from the content (bounded by the
// visible area), the top kept, moved only as far as needed to stay inside.
TEST(WindowFitTest, RectangleTable) {
  struct Case {
    const char* name;
    double content;
    FitRect visible;
    FitRect frame;
    FitRect fitted;
    double minimumContent;
  };
  const std::vector<Case> cases = {
      {"grows downwards from its top", 600, kVisible, {100, 200, 524, 350}, {100, 200, 524, 630}, 240},
      {"shrinks to short content", 180, kVisible, {100, 200, 524, 350}, {100, 200, 524, 210}, 180},
      {"taller than the screen: exactly the visible height", 1500, kVisible, {100, 200, 524, 350},
       {100, 30, 524, 1000}, 240},
      {"900 on an 800-high visible area", 900, {0, 0, 1280, 800}, {100, 100, 524, 350}, {100, 0, 524, 800}, 240},
      {"kept above the bottom edge", 600, kVisible, {100, 700, 524, 350}, {100, 400, 524, 630}, 240},
      {"right edge beyond the area moves left", 300, kVisible, {1700, 200, 524, 350}, {1396, 200, 524, 330}, 240},
      {"left edge before the area moves right", 300, kVisible, {-80, 200, 524, 350}, {0, 200, 524, 330}, 240},
      {"top above the area moves down", 300, kVisible, {100, 0, 524, 350}, {100, 30, 524, 330}, 240},
      {"area narrower than the window: left edge", 300, {50, 0, 400, 800}, {300, 100, 524, 350},
       {50, 100, 524, 330}, 240},
      {"another screen's area", 300, {1920, 0, 1280, 1024}, {100, 100, 524, 350}, {1920, 100, 524, 330}, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostWindowFit fit;
    fit.contentHeightChanged(c.content);
    const std::optional<HostWindowFit::Fit> result = fit.fit(c.visible, c.frame, kMargins, false);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->frame);
    EXPECT_EQ(*result->frame, c.fitted);
    EXPECT_EQ(result->minimumContentHeight, c.minimumContent);
    // Fitting again changes nothing.
    EXPECT_FALSE(fit.fit(c.visible, *result->frame, kMargins, false)->frame);
  }
}

// Verify that unusable heights are dropped, that reports before the deferred fit coalesce into
// one fit with the last height, and that a live resize never moves the window.
TEST(WindowFitTest, HeightsAndScheduling) {
  HostWindowFit fit;
  EXPECT_FALSE(fit.scheduleFit()) << "no height yet: a screen change schedules nothing";
  EXPECT_EQ(fit.minimumFrameHeight(kMargins), 240 + 30);
  for (double bad : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(fit.contentHeightChanged(bad));
    EXPECT_EQ(fit.contentHeight(), 0);
    EXPECT_FALSE(fit.fitScheduled());
  }
  EXPECT_FALSE(fit.fit(kVisible, {0, 100, 524, 350}, kMargins, false));

  EXPECT_TRUE(fit.contentHeightChanged(400));
  EXPECT_FALSE(fit.contentHeightChanged(500));
  EXPECT_FALSE(fit.contentHeightChanged(180));
  EXPECT_FALSE(fit.contentHeightChanged(std::nan("")));
  EXPECT_TRUE(fit.fitScheduled());
  fit.beginScheduledFit();
  EXPECT_EQ(fit.fit(kVisible, {0, 100, 524, 350}, kMargins, false)->frame, (FitRect{0, 100, 524, 210}));
  EXPECT_EQ(fit.minimumFrameHeight(kMargins), 180 + 30);
  EXPECT_TRUE(fit.scheduleFit()) << "a screen change fits again";

  EXPECT_FALSE(fit.fit(kVisible, {0, 100, 524, 350}, kMargins, true)) << "no fit while an edge is dragged";
}

}  // namespace
}  // namespace vesk::host::ui
