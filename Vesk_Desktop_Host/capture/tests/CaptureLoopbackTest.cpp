// The real stack end to end: an X client draws on the X server, the X11 capture and the capture
// bridge feed a WebRTC video source, our encoder hook shapes the stock H.264 encoder, and a second
// peer connection in this process decodes the frames. Runs in a network namespace with nothing
// but loopback, and needs an X display; skips itself otherwise.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "Vesk_Desktop_Host/capture/tests/ScreenLoopbackCallTest.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace vesk::host {
namespace {

using namespace std::chrono_literals;

using CaptureLoopbackTest = testing::ScreenLoopbackCallTest;

TEST_F(CaptureLoopbackTest, DrawnContentIsCapturedPacedEncodedAndDecodedAtThePlanSize) {
  const auto display = firstDisplay();
  ASSERT_TRUE(display.has_value());
  // A retina plan at 60: captured at up to 120, paced to 60, at a size the planner chose.
  const media::VideoStreamPlan plan =
      media::VideoStreamPlanner::plan(media::VideoStreamProfile::retina, display->width, display->height);
  ASSERT_TRUE(connectScreen(plan, false));

  // Something that keeps changing on screen, drawn by its own X client.
  std::atomic<bool> stopPainting{false};
  std::thread painter([&] {
    ::Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = 1;
    attributes.background_pixel = 0x336699;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), 50, 50, 320, 240, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    for (unsigned long n = 0; !stopPainting; ++n) {
      XSetForeground(display, gc, (n * 0x10203) & 0xFFFFFF);
      XFillRectangle(display, window, gc, static_cast<int>(n % 280), 20, 40, 200);
      XSync(display, 0);
      std::this_thread::sleep_for(10ms);
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  });

  auto bridge = makeBridge();
  auto starting = bridge->start(*display, plan).start(executor);
  ASSERT_TRUE(pumpUntil([&] { return starting.done(); }, 5s));
  ASSERT_TRUE(starting.result().ok());
  EXPECT_TRUE(bridge->pacerEnabled());

  const bool arrived = pumpUntil([&] { return pad->framesReceived >= 60; }, 15s);
  pumpUntil([&] { return pad->lastWidth == plan.captureSize.width; }, 5s);
  stopPainting = true;
  painter.join();
  auto stopping = bridge->stop().start(executor);
  pumpUntil([&] { return stopping.done(); }, 5s);
  EXPECT_TRUE(arrived) << pad->framesReceived << " frames";
  EXPECT_EQ(pad->lastWidth, plan.captureSize.width);
  EXPECT_EQ(pad->lastHeight, plan.captureSize.height);
  EXPECT_TRUE(failures.empty());
  closePeers();
}

}  // namespace
}  // namespace vesk::host
