#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/display/DesktopAccess.h"
#include "platform/display/X11DesktopAccessProbe.h"
#include "platform/x11/tests/XvfbProcess.h"
#include "core/runtime/tests/ThreadStopwatch.h"

namespace vesk::platform::display {
namespace {

std::vector<std::uint8_t> image(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                                std::uint8_t a) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height) * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = b;
    pixels[i + 1] = g;
    pixels[i + 2] = r;
    pixels[i + 3] = a;
  }
  return pixels;
}

TEST(NonBlankCaptureTest, VerifyThatOnlyAVisibleColourAbove4Counts) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> pixels;
    bool hasAlpha;
    bool nonBlank;
  } cases[] = {
      {"black", image(64, 48, 0, 0, 0, 255), true, false},
      {"every component at 4", image(64, 48, 4, 4, 4, 255), true, false},
      {"red at 5", image(64, 48, 0, 0, 5, 255), true, true},
      {"white but transparent", image(64, 48, 255, 255, 255, 0), true, false},
      {"white, alpha ignored for an opaque source", image(64, 48, 255, 255, 255, 0), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isNonBlankCapture(c.pixels, 64, 48, 64 * 4, c.hasAlpha), c.nonBlank);
  }
}

TEST(NonBlankCaptureTest, VerifyThatASmallBrightSpotSurvivesOnlyWhenItLightsACell) {
  // 320 x 320 black: a cell averages 10 x 10 pixels.
  std::vector<std::uint8_t> pixels = image(320, 320, 0, 0, 0, 255);
  auto light = [&](int x, int y) { pixels[(static_cast<std::size_t>(y) * 320 + x) * 4 + 1] = 255; };
  light(100, 100);  // 255 / 100 = 2 in its cell: still blank
  EXPECT_FALSE(isNonBlankCapture(pixels, 320, 320, 320 * 4, true));
  for (int x = 100; x < 103; ++x) light(x, 101);  // four lit pixels: 10 in the cell
  EXPECT_TRUE(isNonBlankCapture(pixels, 320, 320, 320 * 4, true));
  // Images smaller than the thumbnail and bad sizes.
  EXPECT_TRUE(isNonBlankCapture(image(3, 2, 9, 9, 9, 255), 3, 2, 12, true));
  EXPECT_FALSE(isNonBlankCapture({}, 0, 0, 0, true));
  EXPECT_FALSE(isNonBlankCapture(image(3, 2, 9, 9, 9, 255), 3, 3, 12, true)) << "too few bytes";
}

// Read a row of cells at a time: reading stops at the first row of cells that shows a picture,
// a blank image is read once through, and rows that cannot be read count as blank.
TEST(NonBlankCaptureTest, VerifyThatRowsAreReadTopFirstOnlyUntilAPictureShows) {
  constexpr int kWidth = 64;
  constexpr int kHeight = 96;  // three rows a cell
  const auto lit = [](std::vector<int> litRows) {
    std::vector<std::uint8_t> pixels = image(kWidth, kHeight, 0, 0, 0, 255);
    for (int row : litRows) {
      for (int x = 0; x < kWidth; ++x) pixels[(static_cast<std::size_t>(row) * kWidth + x) * 4 + 2] = 255;
    }
    return pixels;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> pixels;
    int unreadableFrom;  // rows from here on cannot be read
    bool nonBlank;
    int rowsRead;
  } cases[] = {
      {"picture in the first row of cells", lit({1}), kHeight, true, 3},
      {"picture in the fifth", lit({13}), kHeight, true, 15},
      {"blank: read once through", lit({}), kHeight, false, kHeight},
      {"picture only in the last", lit({95}), kHeight, true, kHeight},
      {"picture where nothing can be read", lit({95}), 60, false, kHeight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int nextRow = 0;
    const bool nonBlank = isNonBlankCapture(kWidth, kHeight, true, [&](int first, int end) {
      EXPECT_EQ(first, nextRow);
      nextRow = end;
      if (end > c.unreadableFrom) return CaptureRows{};
      return CaptureRows{std::span<const std::uint8_t>(c.pixels).subspan(static_cast<std::size_t>(first) * kWidth * 4),
                         kWidth * 4};
    });
    EXPECT_EQ(nonBlank, c.nonBlank);
    EXPECT_EQ(nextRow, c.rowsRead);
  }
}

TEST(X11DesktopAccessProbeTest, VerifyThatAnUnreachableDisplayReadsAsNothingGranted) {
  X11DesktopAccessProbe probe(std::string(":4093"));
  EXPECT_EQ(probe.probe(), DesktopAccess{});
}

TEST(X11DesktopAccessProbeTest, VerifyThatAServerThatWentAwayReadsAsUnreachableAndOneThatCameBackAsReachable) {
  std::optional<x11::testing::XvfbProcess> server(std::in_place);
  if (!server->started()) GTEST_SKIP() << "Xvfb is not available";
  X11DesktopAccessProbe probe(server->name());
  EXPECT_TRUE(probe.probe().displayReachable);
  const int number = server->number();
  server->kill();
  EXPECT_EQ(probe.probe(), DesktopAccess{});
  server.emplace(number);
  ASSERT_TRUE(server->started());
  const DesktopAccess back = probe.probe();
  EXPECT_TRUE(back.displayReachable);
  EXPECT_EQ(back.activeDisplayCount, 1);
}

// Verify that a server that takes the connection and answers nothing (frozen with SIGSTOP) reads
// as unreachable within the look's bound instead of holding the look (and a quit that waits for
// it) until the server goes on; once it answers it reads as reachable again. A guard lets the
// server go on after 8 s, so that a look that waits fails with its time instead of hanging. The
// look's time is what it waited, less what a busy machine kept its thread from a CPU.
TEST(X11DesktopAccessProbeTest, VerifyThatAServerThatDoesNotAnswerReadsAsUnreachableInTime) {
  x11::testing::XvfbProcess server;
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  X11DesktopAccessProbe probe(server.name());
  std::mutex mutex;
  std::condition_variable released;
  bool resumed = false;
  server.pause();
  std::thread guard([&] {
    std::unique_lock lock(mutex);
    if (!released.wait_for(lock, std::chrono::seconds(8), [&] { return resumed; })) server.resume();
    resumed = true;
  });
  const runtime::testing::ThreadStopwatch look;
  const DesktopAccess frozen = probe.probe();
  const auto took = look.own();
  const auto wall = look.wall();
  {
    std::lock_guard lock(mutex);
    if (!resumed) server.resume();
    resumed = true;
  }
  released.notify_all();
  guard.join();
  EXPECT_EQ(frozen, DesktopAccess{});
  EXPECT_LT(took, std::chrono::seconds(4))
      << "wall " << std::chrono::duration_cast<std::chrono::milliseconds>(wall).count() << " ms";
  // The server goes on: a look reads it as reachable once it answers (each look waits its 2 s at
  // most, which a busy machine may take from a server just woken).
  bool reachable = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!reachable && std::chrono::steady_clock::now() < deadline) reachable = probe.probe().displayReachable;
  EXPECT_TRUE(reachable);
}

TEST(X11DesktopAccessProbeTest, VerifyThatAWhiteWindowPassesTheCaptureAndTheTestEventIsTaken) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') GTEST_SKIP() << "no X display";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const int screen = DefaultScreen(display);
  // Covers the whole screen so that the root's own pattern does not decide the answer.
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                            static_cast<unsigned>(DisplayWidth(display, screen)),
                                            static_cast<unsigned>(DisplayHeight(display, screen)), 0,
                                            BlackPixel(display, screen), WhitePixel(display, screen));
  XSetWindowAttributes attributes;
  attributes.override_redirect = True;
  XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
  XMapRaised(display, window);
  XSync(display, False);
  Window root = 0;
  Window child = 0;
  int before[2] = {0, 0};
  int windowXY[2] = {0, 0};
  unsigned mask = 0;
  XQueryPointer(display, RootWindow(display, screen), &root, &child, &before[0], &before[1], &windowXY[0],
                &windowXY[1], &mask);

  const DesktopAccess access = X11DesktopAccessProbe().probe();
  EXPECT_TRUE(access.displayReachable);
  EXPECT_GE(access.activeDisplayCount, 1);
  EXPECT_TRUE(access.captureNonBlank);
  EXPECT_TRUE(access.inputPostingVerified);
  int after[2] = {0, 0};
  XQueryPointer(display, RootWindow(display, screen), &root, &child, &after[0], &after[1], &windowXY[0],
                &windowXY[1], &mask);
  EXPECT_EQ(after[0], before[0]) << "the test event leaves the pointer where it was";
  EXPECT_EQ(after[1], before[1]);

  // Black all over: the capture is blank.
  XSetWindowBackground(display, window, BlackPixel(display, screen));
  XClearWindow(display, window);
  XSync(display, False);
  EXPECT_FALSE(X11DesktopAccessProbe().probe().captureNonBlank);
  // Black but for the bottom right corner: the picture is found in the last rows read.
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  GC gc = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, gc, WhitePixel(display, screen));
  XFillRectangle(display, window, gc, width - width / 16, height - height / 16, static_cast<unsigned>(width / 16),
                 static_cast<unsigned>(height / 16));
  XFreeGC(display, gc);
  XSync(display, False);
  EXPECT_TRUE(X11DesktopAccessProbe().probe().captureNonBlank);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vesk::platform::display
