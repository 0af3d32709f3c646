#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "core/runtime/ManualExecutor.h"
#include "platform/capture/X11ScreenCapture.h"
#include "platform/capture/tests/CaptureStreamRecorders.h"
#include "platform/x11/tests/XorgDummyProcess.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace vesk::platform::capture {
namespace {

using namespace std::chrono_literals;
using x11::testing::XorgDummyProcess;

using testing::CollectingOutput;
using testing::RecordingDelegate;

// Two monitors on the dummy driver: the primary DUMMY0 (1024 x 768) right of DUMMY1
// (1280 x 1024), each covered by a window of its own colour.
class X11CaptureMonitorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XorgDummyProcess::available()) GTEST_SKIP() << "Xorg with the dummy driver is not installed";
    server_.emplace();
    if (!server_->started()) GTEST_SKIP() << "Xorg did not start";
    ASSERT_TRUE(server_->xrandr("--output DUMMY0 --mode 1024x768 --primary"));
    ASSERT_TRUE(server_->xrandr("--addmode DUMMY1 1280x1024"));
    ASSERT_TRUE(server_->xrandr("--output DUMMY1 --mode 1280x1024 --left-of DUMMY0"));
    painter_ = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(painter_, nullptr);
    cover(0, 0, 1280, 1024, 0x000000);
    cover(1280, 0, 1024, 768, 0xFFFFFF);
    auto created = X11ScreenCapture::create(server_->name());
    ASSERT_TRUE(created.ok());
    capture_ = std::move(created.value());
  }
  void TearDown() override {
    stream_.reset();
    if (painter_ != nullptr) XCloseDisplay(painter_);
  }

  void cover(int x, int y, int width, int height, unsigned long colour) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = colour;
    const Window window = XCreateWindow(painter_, DefaultRootWindow(painter_), x, y, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(painter_, window);
    XSync(painter_, False);
  }

  std::vector<CaptureDisplay> displays() {
    std::vector<CaptureDisplay> listed;
    capture_->getShareableContent([&](runtime::Result<ShareableContent, CaptureError> result) {
      if (result) listed = result.value().displays;
    });
    return listed;
  }

  void startStream(const CaptureDisplay& display) {
    delegate_ = std::make_shared<RecordingDelegate>();
    stream_ = capture_->makeStream(CaptureContentFilter{display},
                                   CaptureStreamConfiguration{display.width, display.height, 30, 3}, delegate_);
    ASSERT_FALSE(stream_->addStreamOutput(output_, CaptureOutputType::screen, executor_));
    std::optional<CaptureError> failure = CaptureError{};
    stream_->startCapture([&](std::optional<CaptureError> f) { failure = f; });
    ASSERT_FALSE(failure.has_value());
  }

  std::optional<CaptureSample> firstPicture() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      executor_.runUntilIdle();
      for (const CaptureSample& sample : output_->samples) {
        if (sample.imageBuffer) return sample;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  std::optional<CaptureError> stopAfter(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto error = delegate_->first()) return error;
      std::this_thread::sleep_for(5ms);
    }
    return delegate_->first();
  }

  std::optional<XorgDummyProcess> server_;
  Display* painter_ = nullptr;
  std::unique_ptr<X11ScreenCapture> capture_;
  runtime::ManualExecutor executor_;
  std::shared_ptr<CollectingOutput> output_ = std::make_shared<CollectingOutput>();
  std::shared_ptr<RecordingDelegate> delegate_;
  std::shared_ptr<CaptureStream> stream_;
};

// Verify that the primary monitor comes first with its place on the screen, and that its stream
// shows that monitor's pixels (white), not the screen's top-left corner (black).
TEST_F(X11CaptureMonitorsTest, ThePrimaryMonitorIsListedFirstAndCapturedAtItsPlace) {
  const std::vector<CaptureDisplay> listed = displays();
  ASSERT_EQ(listed.size(), 2u);
  const CaptureDisplay primary = listed.front();
  EXPECT_EQ(primary, (CaptureDisplay{primary.displayID, 1024, 768, 1280, 0}));
  EXPECT_EQ(listed.back().width, 1280);
  EXPECT_EQ(listed.back().originX, 0);
  EXPECT_EQ(capture_->mainDisplayID(), primary.displayID);

  startStream(primary);
  const auto picture = firstPicture();
  ASSERT_TRUE(picture);
  const CapturePixelBuffer& frame = *picture->imageBuffer;
  ASSERT_EQ(frame.width(), 1024);
  ASSERT_EQ(frame.height(), 768);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{512, 384}, std::pair{1023, 767}}) {
    SCOPED_TRACE(::testing::Message() << x << "," << y);
    EXPECT_NEAR(frame.luma()[y * frame.lumaStride() + x], 235, 2);
  }
}

// Verify what monitors coming and going do to a stream of the primary: one added where the primary
// does not move leaves it running; one removed so that the primary moves stops it with
// `displayChanged`, and so does the primary's own monitor switched off, after which the content no
// longer lists it.
TEST_F(X11CaptureMonitorsTest, OnlyChangesThatMoveOrRemoveTheCapturedMonitorStopItsStream) {
  const CaptureDisplay primary = displays().front();
  startStream(primary);
  ASSERT_TRUE(firstPicture());
  ASSERT_TRUE(server_->xrandr("--addmode DUMMY2 800x600"));
  ASSERT_TRUE(server_->xrandr("--output DUMMY2 --mode 800x600 --right-of DUMMY0"));
  EXPECT_EQ(displays().size(), 3u);
  EXPECT_FALSE(stopAfter(500ms));

  ASSERT_TRUE(server_->xrandr("--output DUMMY1 --off --output DUMMY0 --pos 0x0"));
  EXPECT_EQ(stopAfter(5s), CaptureError::make(CaptureErrorCode::displayChanged));
  const CaptureDisplay moved = displays().front();
  EXPECT_EQ(moved, (CaptureDisplay{primary.displayID, 1024, 768, 0, 0}));

  output_->samples.clear();
  startStream(moved);
  ASSERT_TRUE(firstPicture());
  ASSERT_TRUE(server_->xrandr("--output DUMMY0 --off"));
  EXPECT_EQ(stopAfter(5s), CaptureError::make(CaptureErrorCode::displayChanged));
  const std::vector<CaptureDisplay> left = displays();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left.front().displayID, primary.displayID);
  EXPECT_EQ(left.front().width, 800);
}

// Verify that a change of the screen's main display stops a stream even when its own monitor
// stays as it was: the primary moved to the other monitor, and the primary switched back on while
// the monitor left in its absence is captured.
TEST_F(X11CaptureMonitorsTest, AnotherMainDisplayStopsTheStream) {
  const CaptureDisplay primary = displays().front();
  startStream(primary);
  ASSERT_TRUE(firstPicture());
  ASSERT_TRUE(server_->xrandr("--output DUMMY1 --primary"));
  EXPECT_EQ(stopAfter(5s), CaptureError::make(CaptureErrorCode::displayChanged));
  EXPECT_EQ(displays().front().width, 1280);

  ASSERT_TRUE(server_->xrandr("--output DUMMY0 --primary"));
  ASSERT_TRUE(server_->xrandr("--output DUMMY0 --off"));
  const CaptureDisplay left = displays().front();
  ASSERT_NE(left.displayID, primary.displayID);
  output_->samples.clear();
  startStream(left);
  ASSERT_TRUE(firstPicture());
  ASSERT_TRUE(server_->xrandr("--output DUMMY0 --mode 1024x768 --right-of DUMMY1 --primary"));
  EXPECT_EQ(stopAfter(5s), CaptureError::make(CaptureErrorCode::displayChanged));
  EXPECT_EQ(displays().front().displayID, primary.displayID);
}

}  // namespace
}  // namespace vesk::platform::capture
