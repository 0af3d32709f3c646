#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/display/FakeDisplayDriver.h"
#include "platform/display/FakeDisplayWakeAssertion.h"
#include "platform/display/X11DisplayWakeAssertion.h"
#include "platform/display/XRandRDisplayDriver.h"
#include "platform/display/tests/RandRTestModes.h"
#include "platform/x11/tests/XvfbProcess.h"

namespace vesk::platform::display {
namespace {

bool haveDisplay() {
  const char* name = std::getenv("DISPLAY");
  return name != nullptr && *name != '\0';
}

TEST(XRandRDisplayDriverTest, ReportsTheCurrentModeAmongTheOfferedOnes) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  auto created = XRandRDisplayDriver::create();
  if (!created.ok()) GTEST_SKIP() << "no X display";
  XRandRDisplayDriver& driver = *created.value();
  // Find a display: the ids are the outputs; probe the small numbers RandR gives them.
  std::optional<input::DisplayID> found;
  for (input::DisplayID id = 1; id < 4096 && !found; ++id) {
    if (driver.currentMode(id)) found = id;
  }
  ASSERT_TRUE(found);
  const auto current = driver.currentMode(*found);
  const auto modes = driver.modes(*found);
  ASSERT_FALSE(modes.empty());
  EXPECT_NE(std::find(modes.begin(), modes.end(), *current), modes.end());
  EXPECT_GT(current->pixelWidth, 0);
  EXPECT_EQ(current->width, current->pixelWidth);
  // Setting the mode already in use succeeds and changes nothing.
  EXPECT_TRUE(driver.setMode(*found, current->id));
  EXPECT_EQ(driver.currentMode(*found), current);
  // Modes of another display, and unknown displays, are refused.
  EXPECT_FALSE(driver.setMode(*found, 0xFFFFFF));
  EXPECT_FALSE(driver.currentMode(0xFFFFFFF));
  EXPECT_TRUE(driver.modes(0xFFFFFFF).empty());
  EXPECT_FALSE(driver.setMode(0xFFFFFFF, current->id));
}

TEST(XRandRDisplayDriverTest, NoServerIsATypedError) {
  auto created = XRandRDisplayDriver::create(std::string(":987"));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), DisplayDriverError::displayUnavailable);
}

TEST(XRandRDisplayDriverTest, AServerGoneAwayFailsEveryCallWithoutEndingTheProcess) {
  x11::testing::XvfbProcess server;
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  auto created = XRandRDisplayDriver::create(server.name());
  ASSERT_TRUE(created.ok());
  XRandRDisplayDriver& driver = *created.value();
  std::optional<input::DisplayID> found;
  for (input::DisplayID id = 1; id < 4096 && !found; ++id) {
    if (driver.currentMode(id)) found = id;
  }
  ASSERT_TRUE(found);
  const auto mode = driver.currentMode(*found);
  server.kill();
  // Xlib's own I/O error handler would end the process at the first call here.
  EXPECT_FALSE(driver.currentMode(*found));
  EXPECT_TRUE(driver.modes(*found).empty());
  EXPECT_FALSE(driver.setMode(*found, mode->id));
}

TEST(X11DisplayWakeAssertionTest, DeclaresAndReleasesWithCountedIdentifiers) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  X11DisplayWakeAssertion wake;
  const auto first = wake.declareUserActivity("Vesk remote capture startup");
  const auto second = wake.declareUserActivity("Vesk remote capture startup");
  ASSERT_EQ(first.resultCode, X11DisplayWakeAssertion::kSuccess);
  ASSERT_TRUE(first.assertionID && second.assertionID);
  EXPECT_NE(*first.assertionID, *second.assertionID);
  wake.release(*first.assertionID);
  wake.release(*first.assertionID);  // a second release is ignored
  wake.release(*second.assertionID);
}

TEST(X11DisplayWakeAssertionTest, NoServerFailsTheDeclaration) {
  X11DisplayWakeAssertion wake(std::string(":987"));
  const auto declaration = wake.declareUserActivity("Vesk remote capture startup");
  EXPECT_EQ(declaration.resultCode, X11DisplayWakeAssertion::kNoDisplay);
  EXPECT_FALSE(declaration.assertionID);
}

TEST(FakeDisplayWakeAssertionTest, QueuedFailuresAndReleaseBookkeeping) {
  FakeDisplayWakeAssertion wake;
  wake.resultCodes = {5};
  EXPECT_EQ(wake.declareUserActivity("a").resultCode, 5);
  const auto held = wake.declareUserActivity("b");
  ASSERT_TRUE(held.assertionID);
  EXPECT_EQ(wake.heldCount(), 1u);
  wake.release(*held.assertionID);
  wake.release(*held.assertionID);
  EXPECT_EQ(wake.heldCount(), 0u);
  EXPECT_EQ(wake.badReleases(), 1u);
}

}  // namespace
}  // namespace vesk::platform::display

namespace vesk::platform::display {
namespace {

TEST(FakeDisplayDriverTest, SwitchesOnlyToOfferedModesAndHonoursQueuedRefusals) {
  FakeDisplayDriver driver;
  input::DesktopDisplayMode small{1, 1280, 720, 1280, 720, 60, true};
  input::DesktopDisplayMode large{2, 1920, 1080, 1920, 1080, 60, true};
  driver.addDisplay(5, FakeDisplayDriver::FakeDisplay{{small, large}, 1});
  driver.addDisplay(6, FakeDisplayDriver::FakeDisplay{{small}, std::nullopt});
  EXPECT_EQ(driver.currentMode(5), small);
  EXPECT_TRUE(driver.setMode(5, 2));
  EXPECT_EQ(driver.currentMode(5), large);
  EXPECT_FALSE(driver.setMode(5, 3));  // not offered
  EXPECT_FALSE(driver.setMode(6, 1));  // offline
  driver.queueRefusal();
  EXPECT_FALSE(driver.setMode(5, 1));
  EXPECT_EQ(driver.currentMode(5), large);
  EXPECT_EQ(driver.modes(7).size(), 0u);
  EXPECT_EQ(driver.calls().size(), 8u);
}

}  // namespace
}  // namespace vesk::platform::display

namespace vesk::platform::display {
namespace {

// Verify that mode switches follow the screen's size as the server has it: after a shrink, a
// larger mode that still fits the starting size must grow the screen first. Deciding on the size
// the connection was opened with skips that growth and the server refuses the CRTC change.
TEST(XRandRDisplayDriverTest, SwitchesBetweenModesAndKeepsTheScreenSizedToThem) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  RandRTestModes extra({{1024, 768}, {1280, 1024}});
  if (!extra.ready()) GTEST_SKIP() << "the X server takes no extra modes";
  auto created = XRandRDisplayDriver::create();
  ASSERT_TRUE(created.ok());
  XRandRDisplayDriver& driver = *created.value();
  const input::DisplayID output = extra.output();
  const auto modes = driver.modes(output);
  const auto small = std::find_if(modes.begin(), modes.end(), [&](const auto& m) { return m.id == extra.modes()[0]; });
  ASSERT_NE(small, modes.end());
  EXPECT_EQ(small->width, 1024);
  EXPECT_EQ(small->height, 768);
  // 60 Hz: the dot clock over the total pixels of a frame.
  EXPECT_NEAR(small->refreshRate, 60.0, 0.01);

  ASSERT_TRUE(driver.setMode(output, extra.modes()[0]));
  EXPECT_EQ(driver.currentMode(output)->id, extra.modes()[0]);
  EXPECT_EQ(extra.screenSize()->width, 1024);
  EXPECT_EQ(extra.screenSize()->height, 768);

  ASSERT_TRUE(driver.setMode(output, extra.modes()[1]));
  EXPECT_EQ(driver.currentMode(output)->id, extra.modes()[1]);
  EXPECT_EQ(extra.screenSize()->width, 1280);
  EXPECT_EQ(extra.screenSize()->height, 1024);

  ASSERT_TRUE(driver.setMode(output, extra.originalMode()));
  EXPECT_EQ(driver.currentMode(output)->id, extra.originalMode());
}

}  // namespace
}  // namespace vesk::platform::display
