#include "platform/capture/X11ScreenCapture.h"
#include "platform/capture/tests/CaptureStreamRecorders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/runtime/ManualExecutor.h"
#include "platform/capture/NV12Conversion.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vesk::platform::capture {
namespace {

using namespace std::chrono_literals;

using testing::CollectingOutput;

class X11ScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    painter_ = XOpenDisplay(nullptr);
    if (painter_ == nullptr) GTEST_SKIP() << "no X display";
    auto created = X11ScreenCapture::create();
    ASSERT_TRUE(created.ok());
    capture_ = std::move(created.value());
  }
  void TearDown() override {
    stream_.reset();
    if (window_ != 0) XDestroyWindow(painter_, window_);
    if (painter_ != nullptr) XCloseDisplay(painter_);
  }

  // A borderless window the window manager leaves where it is put.
  void openWindow(int x, int y, int width, int height, unsigned long background) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = background;
    window_ = XCreateWindow(painter_, DefaultRootWindow(painter_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(painter_, window_);
    XSync(painter_, False);
  }
  void fill(int x, int y, int width, int height, unsigned long colour) {
    GC gc = XCreateGC(painter_, window_, 0, nullptr);
    XSetForeground(painter_, gc, colour);
    XFillRectangle(painter_, window_, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(painter_, gc);
    XSync(painter_, False);
  }

  CaptureDisplay mainDisplay() {
    ShareableContent content;
    capture_->getShareableContent([&](runtime::Result<ShareableContent, CaptureError> r) { content = r.value(); });
    EXPECT_FALSE(content.displays.empty());
    return content.displays.front();
  }

  void startStream(const CaptureDisplay& display, CaptureStreamConfiguration configuration) {
    stream_ = capture_->makeStream(CaptureContentFilter{display}, configuration, {});
    ASSERT_FALSE(stream_->addStreamOutput(output_, CaptureOutputType::screen, executor_));
    std::optional<CaptureError> failure = CaptureError{};
    stream_->startCapture([&](std::optional<CaptureError> f) { failure = f; });
    ASSERT_FALSE(failure.has_value());
  }

  // Waits (in real time) for the next sample that `accept` takes; none after `limit`. The
  // default is for a sample that must come: a whole screen grabbed and converted takes a few
  // milliseconds, and seconds on a machine whose every core is busy.
  std::optional<CaptureSample> next(std::function<bool(const CaptureSample&)> accept,
                                    std::chrono::milliseconds limit = 30'000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      executor_.runUntilIdle();
      while (!output_->samples.empty()) {
        CaptureSample sample = output_->samples.front();
        output_->samples.pop_front();
        if (accept(sample)) return sample;
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }
  static bool isStatus(const CaptureSample& sample, CaptureFrameStatus status) {
    const auto* value = std::get_if<std::int64_t>(&sample.frameInfo->status);
    return value != nullptr && *value == static_cast<std::int64_t>(status);
  }

  Display* painter_ = nullptr;
  Window window_ = 0;
  std::unique_ptr<X11ScreenCapture> capture_;
  runtime::ManualExecutor executor_;
  std::shared_ptr<CollectingOutput> output_ = std::make_shared<CollectingOutput>();
  std::shared_ptr<CaptureStream> stream_;
};

TEST_F(X11ScreenCaptureTest, DrawnRectanglesComeBackAsBT709VideoRangeWithExactDirtyRectangles) {
  const CaptureDisplay display = mainDisplay();
  ASSERT_EQ(capture_->mainDisplayID(), display.displayID);
  openWindow(100, 120, 400, 300, 0xFFFFFF);
  startStream(display, CaptureStreamConfiguration{display.width, display.height, 60, 3});
  const auto first = next([](const CaptureSample& s) { return isStatus(s, CaptureFrameStatus::complete); });
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->imageBuffer);
  EXPECT_EQ(first->imageBuffer->width(), display.width);
  // Let the screen settle: the stream says so with an idle frame.
  ASSERT_TRUE(next([](const CaptureSample& s) { return isStatus(s, CaptureFrameStatus::idle); }));

  struct Case {
    int x, y, width, height;
    unsigned long colour;
  };
  const Case cases[] = {{10, 20, 30, 40, 0x12AB34}, {201, 151, 17, 9, 0xFF0000}, {0, 0, 64, 2, 0x0000FF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    fill(c.x, c.y, c.width, c.height, c.colour);
    const auto frame = next([](const CaptureSample& s) { return isStatus(s, CaptureFrameStatus::complete); });
    ASSERT_TRUE(frame);
    const auto* rects = std::get_if<std::vector<CaptureRect>>(&frame->frameInfo->dirtyRects);
    ASSERT_NE(rects, nullptr);
    ASSERT_EQ(rects->size(), 1u);
    EXPECT_EQ(rects->front(), (CaptureRect{100.0 + c.x, 120.0 + c.y, double(c.width), double(c.height)}));

    const YCbCr expected = bt709VideoRange(int(c.colour >> 16), int((c.colour >> 8) & 0xFF), int(c.colour & 0xFF));
    const CapturePixelBuffer& picture = *frame->imageBuffer;
    for (int y = 120 + c.y; y < 120 + c.y + c.height; ++y) {
      for (int x = 100 + c.x; x < 100 + c.x + c.width; ++x) {
        ASSERT_NEAR(picture.luma()[y * picture.lumaStride() + x], expected.y, 2) << x << "," << y;
      }
    }
    // Chroma of a block wholly inside the rectangle.
    const int cx = (100 + c.x + 1) & ~1;
    const int cy = (120 + c.y + 1) & ~1;
    EXPECT_NEAR(picture.chroma()[(cy / 2) * picture.chromaStride() + cx], expected.cb, 2);
    EXPECT_NEAR(picture.chroma()[(cy / 2) * picture.chromaStride() + cx + 1], expected.cr, 2);
    // Just outside stays the white background.
    EXPECT_NEAR(picture.luma()[(120 + c.y) * picture.lumaStride() + 100 + c.x + c.width], 235, 2);
  }

  // Nothing drawn: one idle frame and no complete frame.
  ASSERT_TRUE(next([](const CaptureSample& s) { return isStatus(s, CaptureFrameStatus::idle); }));
  EXPECT_FALSE(next([](const CaptureSample& s) { return isStatus(s, CaptureFrameStatus::complete); }, 300ms));
}

// A whole screen of noise, captured at its own size and scaled three ways (halved, and two
// sizes whose filters read pixels that neighbouring areas share), as a new picture, repainted
// whole and then changed in parts frame after frame: each settled frame holds the bytes of the
// same screen converted in one piece.
TEST_F(X11ScreenCaptureTest, VerifyThatAWholeScreenFrameHoldsTheConversionOfTheScreenInOnePiece) {
  const CaptureDisplay display = mainDisplay();
  const int width = static_cast<int>(display.width);
  const int height = static_cast<int>(display.height);
  openWindow(0, 0, width, height, 0);
  std::uint32_t seed = 12345;
  // The noise goes onto the screen in one request: put on a pixmap (which Xlib sends in bands of
  // rows, as many requests) and copied from there. Put straight onto the window, a server that a
  // busy machine leaves without a CPU between two bands would show a screen half painted for
  // longer than a frame, and the stream would rightly report that one as settled.
  const auto paintNoise = [&] {
    XImage* image = XGetImage(painter_, window_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        XPutPixel(image, x, y, seed >> 8);
      }
    }
    const Pixmap noise = XCreatePixmap(painter_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                       static_cast<unsigned>(image->depth));
    GC gc = XCreateGC(painter_, window_, 0, nullptr);
    XPutImage(painter_, noise, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XCopyArea(painter_, noise, window_, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0);
    XFreeGC(painter_, gc);
    XFreePixmap(painter_, noise);
    XDestroyImage(image);
    XSync(painter_, False);
  };
  // The last complete frame before the stream reports the screen settled (`last` when none
  // comes after it).
  const auto settledFrame = [&](std::optional<CaptureSample> last = {}) -> std::optional<CaptureSample> {
    for (;;) {
      auto sample = next([](const CaptureSample&) { return true; });
      if (!sample) return std::nullopt;
      if (isStatus(*sample, CaptureFrameStatus::idle)) return last;
      if (isStatus(*sample, CaptureFrameStatus::complete)) last = sample;
    }
  };
  const auto expectScreenIn = [&](const CaptureSample& frame, int outWidth, int outHeight) {
    XImage* screen = XGetImage(painter_, DefaultRootWindow(painter_), 0, 0, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), AllPlanes, ZPixmap);
    ASSERT_NE(screen, nullptr);
    const CaptureScaleMap map(width, height, outWidth, outHeight);
    CapturePixelBuffer expected(outWidth, outHeight);
    convertBGRAToNV12(BgraView{reinterpret_cast<const std::uint8_t*>(screen->data), screen->bytes_per_line, 0, 0},
                      map, map.content(), expected, ConversionKernel::scalar);
    XDestroyImage(screen);
    const CapturePixelBuffer& picture = *frame.imageBuffer;
    ASSERT_EQ(picture.width(), outWidth);
    ASSERT_EQ(picture.height(), outHeight);
    for (int y = 0; y < outHeight; ++y) {
      ASSERT_EQ(0, std::memcmp(picture.luma() + y * picture.lumaStride(), expected.luma() + y * expected.lumaStride(),
                               static_cast<std::size_t>(outWidth)))
          << "luma row " << y;
    }
    for (int y = 0; y < picture.chromaHeight(); ++y) {
      ASSERT_EQ(0, std::memcmp(picture.chroma() + y * picture.chromaStride(),
                               expected.chroma() + y * expected.chromaStride(),
                               static_cast<std::size_t>(2 * picture.chromaWidth())))
          << "chroma row " << y;
    }
  };
  const std::pair<int, int> kSizes[] = {{width, height}, {width / 2, height / 2}, {width * 3 / 4, height * 3 / 4},
                                        {width * 2 / 3, height * 2 / 3}};
  for (const auto& [outWidth, outHeight] : kSizes) {
    SCOPED_TRACE(std::to_string(outWidth) + "x" + std::to_string(outHeight));
    paintNoise();
    startStream(display, CaptureStreamConfiguration{outWidth, outHeight, 60, 3});
    const auto first = settledFrame();
    ASSERT_TRUE(first);
    expectScreenIn(*first, outWidth, outHeight);
    paintNoise();
    const auto repainted = settledFrame();
    ASSERT_TRUE(repainted);
    expectScreenIn(*repainted, outWidth, outHeight);
    // A window-sized square moving a frame at a time, each frame in the next buffer: what the
    // earlier frames changed reaches every buffer.
    std::optional<CaptureSample> latest;
    for (int step = 0; step < 6; ++step) {
      fill(300 + 37 * step, 200 + 11 * step, 400, 300, 0x102030u * static_cast<unsigned>(step + 1));
      latest = next([](const CaptureSample& s) { return isStatus(s, CaptureFrameStatus::complete); });
      ASSERT_TRUE(latest);
    }
    const auto moved = settledFrame(std::move(latest));
    ASSERT_TRUE(moved);
    expectScreenIn(*moved, outWidth, outHeight);
    stream_.reset();
    executor_.runUntilIdle();
    output_->samples.clear();
  }
}

// Verify that a new frame rate goes on with the picture: the restarted stream reports only what
// was drawn (also while it was being reconfigured), not the whole display as changed, while a new
// output size is a new picture reported whole.
TEST_F(X11ScreenCaptureTest, ANewFrameRateReportsOnlyWhatWasDrawn) {
  const CaptureDisplay display = mainDisplay();
  openWindow(100, 120, 400, 300, 0xFFFFFF);
  startStream(display, CaptureStreamConfiguration{display.width, display.height, 60, 3});
  ASSERT_TRUE(next([](const CaptureSample& s) { return isStatus(s, CaptureFrameStatus::complete); }));
  ASSERT_TRUE(next([](const CaptureSample& s) { return isStatus(s, CaptureFrameStatus::idle); }));
  const auto dirtyOf = [](const CaptureSample& frame) {
    const auto* rects = std::get_if<std::vector<CaptureRect>>(&frame.frameInfo->dirtyRects);
    return rects ? *rects : std::vector<CaptureRect>{};
  };

  std::optional<CaptureError> failure = CaptureError{};
  stream_->updateConfiguration(CaptureStreamConfiguration{display.width, display.height, 45, 3},
                               [&](std::optional<CaptureError> f) { failure = f; });
  ASSERT_FALSE(failure.has_value());
  EXPECT_FALSE(next([](const CaptureSample& s) { return isStatus(s, CaptureFrameStatus::complete); }, 300ms))
      << "nothing was drawn";
  fill(10, 20, 30, 40, 0x12AB34);
  auto frame = next([](const CaptureSample& s) { return isStatus(s, CaptureFrameStatus::complete); });
  ASSERT_TRUE(frame);
  EXPECT_EQ(dirtyOf(*frame), (std::vector<CaptureRect>{{110, 140, 30, 40}}));
  EXPECT_NEAR(frame->imageBuffer->luma()[130 * frame->imageBuffer->lumaStride() + 105], 235, 2) << "the whole picture";

  stream_->updateConfiguration(CaptureStreamConfiguration{display.width / 2, display.height / 2, 45, 3},
                               [&](std::optional<CaptureError> f) { failure = f; });
  ASSERT_FALSE(failure.has_value());
  frame = next([](const CaptureSample& s) { return isStatus(s, CaptureFrameStatus::complete); });
  ASSERT_TRUE(frame);
  ASSERT_EQ(dirtyOf(*frame).size(), 1u);
  EXPECT_EQ(dirtyOf(*frame).front().width, double(display.width / 2));
}

TEST_F(X11ScreenCaptureTest, ScaledOutputKeepsTheAspectRatio) {
  const CaptureDisplay display = mainDisplay();
  openWindow(0, 0, static_cast<int>(display.width), static_cast<int>(display.height), 0x0000FF);
  startStream(display, CaptureStreamConfiguration{640, 640, 30, 2});
  const auto frame = next([](const CaptureSample& s) { return isStatus(s, CaptureFrameStatus::complete); });
  ASSERT_TRUE(frame);
  const CapturePixelBuffer& picture = *frame->imageBuffer;
  EXPECT_EQ(picture.width(), 640);
  EXPECT_EQ(picture.height(), 640);
  const int blue = bt709VideoRange(0, 0, 255).y;
  EXPECT_NEAR(picture.luma()[320 * picture.lumaStride() + 320], blue, 2);  // centre: the picture
  if (display.width > display.height) {
    EXPECT_EQ(picture.luma()[2 * picture.lumaStride() + 320], 16);  // band above stays black
  }
}

TEST_F(X11ScreenCaptureTest, BadSettingsAndUnknownDisplaysAreRefused) {
  const CaptureDisplay display = mainDisplay();
  for (const CaptureStreamConfiguration& bad :
       {CaptureStreamConfiguration{0, 1080, 60, 3}, CaptureStreamConfiguration{1920, 20'000, 60, 3},
        CaptureStreamConfiguration{1920, 1080, 121, 3}, CaptureStreamConfiguration{1920, 1080, 60, 0}}) {
    auto stream = capture_->makeStream(CaptureContentFilter{display}, bad, {});
    std::optional<CaptureError> failure;
    stream->startCapture([&](std::optional<CaptureError> f) { failure = f; });
    EXPECT_EQ(failure, CaptureError::make(CaptureErrorCode::invalidConfiguration));
  }
  auto stream = capture_->makeStream(CaptureContentFilter{CaptureDisplay{999'999, 10, 10, 0, 0}},
                                     CaptureStreamConfiguration{10, 10, 30, 2}, {});
  std::optional<CaptureError> failure;
  stream->startCapture([&](std::optional<CaptureError> f) { failure = f; });
  EXPECT_EQ(failure, CaptureError::make(CaptureErrorCode::displayUnavailable));
  EXPECT_EQ(stream->addStreamOutput(output_, CaptureOutputType::audio, executor_),
            CaptureError::make(CaptureErrorCode::invalidConfiguration));
}

TEST(X11ScreenCaptureNoServerTest, AServerThatCannotBeReachedIsATypedError) {
  auto created = X11ScreenCapture::create(std::string(":987"));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), CaptureError::make(CaptureErrorCode::displayUnavailable));
}

}  // namespace
}  // namespace vesk::platform::capture
