// Picture quality through the real stack end to end: a known picture drawn on the X display goes
// through the X11 capture, the capture bridge, the stock H.264 encoder behind our encoder hook
// and a second peer connection's decoder, and the decoded pixels are compared with what was
// drawn. Runs in a network namespace with nothing but loopback, and needs an X display; skips
// itself otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "Vesk_Desktop_Host/capture/ProductVideoEncoderHook.h"
#include "platform/webrtc/tests/LoopbackNamespace.h"
#include "platform/webrtc/tests/LoopbackPeers.h"
#include "Vesk_Desktop_Host/capture/ScreenCaptureRTCBridge.h"
#include "Vesk_Desktop_Host/capture/VideoCodecPreferences.h"
#include "Vesk_Desktop_Host/capture/VideoFieldTrials.h"
#include "core/media/live/VideoStreamPlanner.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/capture/X11ScreenCapture.h"
#include "platform/webrtc/AsyncOperations.h"
#include "platform/webrtc/LibWebRTC.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using namespace platform::webrtc;
using Clock = std::chrono::steady_clock;

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

// Desktop-like content for a screen of `width` x `height`: smooth gradients, flat tiles of a few
// colours and grey stripes two pixels wide, like the strokes of text.
Rgb drawnPixel(int x, int y, int width, int height) {
  // A grid of 8 columns by 4 rows; on a 1920x1080 screen a cell is 240x270. The result depends on
  // nothing but the arguments, which matters because the painter and expectedPicture call this
  // separately and must get the same pixels.
  const int column = x * 8 / width;
  const int row = y * 4 / height;
  // Diagonals of the grid are flat: column 1, row 2 sums to 3 and takes tile (1 * 3 + 2) % 5 = 0,
  // the light grey.
  if ((column + row) % 3 == 0) {
    static constexpr Rgb kTiles[] = {{240, 240, 240}, {40, 40, 48}, {200, 60, 50}, {50, 160, 80}, {60, 90, 200}};
    return kTiles[(column * 3 + row) % 5];
  }
  if (column == 5 && row == 1) {
    const int grey = (x / 2) % 2 == 0 ? 30 : 220;
    return {grey, grey, grey};
  }
  // Channels stay within a byte: red runs from 40 to 199, green from 60 to 179 and blue from 180
  // down to 81. Halfway across, at x = 960 of 1920, red is 120 and blue 130.
  return {40 + 160 * x / width, 60 + 120 * y / height, 180 - 100 * x / width};
}

// BT.709 video range, as the capture produces it.
double lumaOf(double r, double g, double b) { return 16.0 + 219.0 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0; }
// 1.8556 is 2 * (1 - 0.0722), which brings the difference into -0.5 to 0.5 and the result into 16
// to 240. A grey gives 128; pure blue has y = 0.0722 and gives 240.
double blueDifferenceOf(double r, double g, double b) {
  const double y = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0;
  return 128.0 + 224.0 * (b / 255.0 - y) / 1.8556;
}
// Same scheme with 2 * (1 - 0.2126) = 1.5748: pure red gives 240, cyan gives 16.
double redDifferenceOf(double r, double g, double b) {
  const double y = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0;
  return 128.0 + 224.0 * (r / 255.0 - y) / 1.5748;
}

// The drawn picture as I420 planes, chroma from the mean of each 2x2 block.
I420Picture expectedPicture(int width, int height) {
  I420Picture picture;
  picture.width = width;
  picture.height = height;
  picture.y.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  picture.u.resize(static_cast<std::size_t>(picture.chromaWidth()) * static_cast<std::size_t>(picture.chromaHeight()));
  picture.v.resize(picture.u.size());
  const auto clamp = [](double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb p = drawnPixel(x, y, width, height);
      picture.y[static_cast<std::size_t>(y) * width + x] = clamp(lumaOf(p.r, p.g, p.b));
    }
  }
  for (int cy = 0; cy < picture.chromaHeight(); ++cy) {
    for (int cx = 0; cx < picture.chromaWidth(); ++cx) {
      // Averaging RGB first and converting once gives the same chroma as averaging four converted
      // pixels, because the conversion is linear, and it rounds once instead of four times.
      double r = 0, g = 0, b = 0;
      int n = 0;
      // The bounds stop at the picture's edge and n counts the pixels really summed, so the mean
      // also holds for a block cut to two pixels or one.
      for (int y = 2 * cy; y < std::min(2 * cy + 2, height); ++y) {
        for (int x = 2 * cx; x < std::min(2 * cx + 2, width); ++x) {
          const Rgb p = drawnPixel(x, y, width, height);
          r += p.r;
          g += p.g;
          b += p.b;
          ++n;
        }
      }
      r /= n;
      g /= n;
      b /= n;
      const std::size_t at = static_cast<std::size_t>(cy) * picture.chromaWidth() + cx;
      picture.u[at] = clamp(blueDifferenceOf(r, g, b));
      picture.v[at] = clamp(redDifferenceOf(r, g, b));
    }
  }
  return picture;
}

// Peak signal-to-noise ratio in decibels of two planes of 8-bit samples. The length comes from a,
// so b must be at least as long and a must not be empty.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double squares = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    squares += d * d;
  }
  const double mse = squares / static_cast<double>(a.size());
  // Equal planes have no error to divide by, so they get a fixed 99 dB. A mean squared error of
  // 20.56 gives 10 * log10(65025 / 20.56) = 35 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

using Peer = platform::webrtc::testing::LoopbackPeer;
using platform::webrtc::testing::negotiate;

// Covers the whole screen with the drawn picture from its own X connection and thread, and
// copies it onto the screen again every frame so that the capture keeps delivering (the content
// never changes; each copy only damages the screen).
class PicturePainter {
 public:
  PicturePainter() : thread_([this] { run(); }) {}
  // run works on this object's members, so the thread must have ended before they go away. After a
  // failed start run has already returned and the join is immediate.
  ~PicturePainter() {
    stop_ = true;
    thread_.join();
  }

  // Waits until the picture is on the screen; false if it could not be drawn.
  bool waitUntilShown() {
    // Ends early on success or failure and gives up after 5 s; a timeout and a failure both come
    // back as false.
    const auto end = Clock::now() + 5s;
    while (Clock::now() < end && !shown_ && !failed_) std::this_thread::sleep_for(5ms);
    return shown_;
  }
  // Zero until run has opened the display. Both sizes are stored before shown_ is set, so they are
  // valid once waitUntilShown has returned true.
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void run() {
    ::Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      failed_ = true;
      return;
    }
    const int screen = DefaultScreen(display);
    ::Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    // The pixels are packed below as 0xRRGGBB in 32-bit words. Under another depth or mask layout
    // the screen would show other colours than expectedPicture computes, so drawing is refused.
    if (depth != 24 || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
      XCloseDisplay(display);
      failed_ = true;
      return;
    }
    width_ = DisplayWidth(display, screen);
    height_ = DisplayHeight(display, screen);
    const Window root = RootWindow(display, screen);
    // The picture lives in the server as a pixmap, so each refresh is a copy inside the server and
    // uploads no pixels.
    const Pixmap picture = XCreatePixmap(display, root, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                                         static_cast<unsigned>(depth));
    // Created for the pixmap but also used on the window, which X allows because both have the
    // same root and depth.
    GC gc = XCreateGC(display, picture, 0, nullptr);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const Rgb p = drawnPixel(x, y, width_, height_);
        pixels[static_cast<std::size_t>(y) * width_ + x] =
            (static_cast<std::uint32_t>(p.r) << 16) | (static_cast<std::uint32_t>(p.g) << 8) |
            static_cast<std::uint32_t>(p.b);
      }
    }
    // The image wraps the vector without copying it. Rows are width_ * 4 bytes apart with no
    // padding, matching the index y * width_ + x above.
    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(width_),
                                 static_cast<unsigned>(height_), 32, width_ * 4);
    XPutImage(display, picture, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    // XDestroyImage would free the memory that data points to; the pixels have already been handed
    // over by XPutImage.
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);

    XSetWindowAttributes attributes{};
    // Keeps a window manager from framing or moving the window, which must cover the screen
    // exactly from 0, 0.
    attributes.override_redirect = 1;
    attributes.background_pixmap = picture;
    const Window window =
        XCreateWindow(display, root, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0, depth,
                      InputOutput, visual, CWOverrideRedirect | CWBackPixmap, &attributes);
    XMapRaised(display, window);
    XCopyArea(display, picture, window, gc, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0, 0);
    // shown_ may be set only after the server has processed the requests above, or a waiting test
    // could go on before the picture is there.
    XSync(display, 0);
    shown_ = true;
    while (!stop_) {
      // Raised again each time, in case another client's window came up over it.
      XRaiseWindow(display, window);
      XCopyArea(display, picture, window, gc, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0,
                0);
      XSync(display, 0);
      std::this_thread::sleep_for(16ms);
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XFreePixmap(display, picture);
    XCloseDisplay(display);
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> shown_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  // Declared last, so the flags and sizes are initialised before the thread starts to use them.
  std::thread thread_;
};

class CaptureQualityLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::webrtc::testing::onlyLoopbackPresent()) GTEST_SKIP() << "needs a network namespace with only loopback";
    auto capture = platform::capture::X11ScreenCapture::create();
    if (!capture.ok()) GTEST_SKIP() << "no X display";
    capture_ = std::move(capture.value());
  }

  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return platform::webrtc::testing::pumpUntil(executor_, done, limit);
  }

  runtime::ManualExecutor executor_;
  std::unique_ptr<platform::capture::X11ScreenCapture> capture_;
};

TEST_F(CaptureQualityLoopbackTest, DrawnContentIsDecodedByTheSecondPeerAbove35DecibelsPSNR) {
  platform::capture::ShareableContent content;
  capture_->getShareableContent(
      [&](runtime::Result<platform::capture::ShareableContent, platform::capture::CaptureError> r) {
        if (r.ok()) content = r.value();
      });
  ASSERT_FALSE(content.displays.empty());
  const auto display = content.displays.front();
  const media::VideoStreamPlan plan =
      media::VideoStreamPlanner::plan(media::VideoStreamProfile::retina, display.width, display.height);
  // Created before the peers and the bridge, so it is destroyed after them and the picture stays
  // up for the whole run; its destructor also ends the thread on an early return.
  PicturePainter painter;
  ASSERT_TRUE(painter.waitUntilShown()) << "a 24-bit true-colour X display is needed to draw the picture";
  // The comparison goes pixel by pixel, so scaling would spoil it, as would several displays on
  // one X screen, where the painter covers more than the captured display.
  if (painter.width() != display.width || painter.height() != display.height ||
      plan.captureSize.width != display.width || plan.captureSize.height != display.height) {
    GTEST_SKIP() << "the comparison needs one display captured at its own size (display " << display.width << "x"
                 << display.height << ", screen " << painter.width() << "x" << painter.height() << ")";
  }

  installVideoFieldTrials();
  auto hostFactory =
      createLibWebRTCPeerConnectionFactory({&executor_, ProductVideoEncoderHook::make(), nullptr, true, nullptr, {}});
  auto padFactory = createLibWebRTCPeerConnectionFactory({&executor_, nullptr, nullptr, true, nullptr, {}});
  ASSERT_TRUE(hostFactory.ok() && padFactory.ok());
  auto host = Peer::make(executor_);
  auto pad = Peer::make(executor_);
  host->other = pad.get();
  pad->other = host.get();
  PeerConnectionConfiguration configuration;
  configuration.bundlePolicy = BundlePolicy::maxBundle;
  host->connection = (*hostFactory)->createPeerConnection(configuration, host).value();
  pad->connection = (*padFactory)->createPeerConnection(configuration, pad).value();
  RemoteVideoObserverOptions withPixels;
  // Asks for the decoded planes as well as the sizes; the checks below read them from lastPixels.
  withPixels.withPixels = true;
  pad->connection->setRemoteVideoObserver(std::weak_ptr<RemoteVideoObserver>(pad), withPixels);

  auto source = (*hostFactory)->createVideoSource(false);
  auto track = (*hostFactory)->createVideoTrack("vesk-screen", source);
  ASSERT_TRUE(track);
  ASSERT_TRUE(host->connection->addTrack(track, {"vesk"}).ok());
  const auto all = (*hostFactory)->senderCapabilities(MediaKind::video);
  std::vector<RtpCodecCapability> preferences;
  for (const auto& codec : all) {
    if (codec.name == "H264") preferences.push_back(codec);
  }
  ASSERT_FALSE(preferences.empty());
  const auto auxiliary = VideoCodecPreferences::makeVideoCodecPreferences(all, preferences);
  preferences.insert(preferences.end(), auxiliary.begin(), auxiliary.end());
  ASSERT_TRUE(host->connection->transceivers().at(0)->setCodecPreferences(preferences).ok());

  auto negotiation = negotiate(host, pad).start(executor_);
  ASSERT_TRUE(pumpUntil([&] { return negotiation.done(); }, 5s));
  ASSERT_EQ(negotiation.result(), "");
  ASSERT_TRUE(pumpUntil([&] { return host->state == PeerConnectionState::connected; }, 10s));

  // The sender keeps the plan's resolution and starts at the plan's rates, as the session sets it.
  auto sender = host->connection->transceivers().at(0)->sender();
  RtpParameters parameters = sender->parameters();
  // Scaling down to save bits would leave no full-size frame to compare, so WebRTC may lower the
  // frame rate instead.
  parameters.degradationPreference = DegradationPreference::maintainResolution;
  ASSERT_TRUE(sender->setParameters(parameters).ok());
  BitrateSettings bitrate;
  bitrate.minBitrateBps = static_cast<int>(plan.minimumBitrateBps);
  bitrate.startBitrateBps = static_cast<int>(plan.startingBitrateBps);
  bitrate.maxBitrateBps = static_cast<int>(plan.maximumBitrateBps);
  ASSERT_TRUE(host->connection->setBitrate(bitrate).ok());

  ScreenCaptureRTCBridgeEnvironment environment;
  environment.mainExecutor = &executor_;
  environment.capture = capture_.get();
  environment.utilityExecutor = &executor_;
  environment.uptimeClock = &runtime::UptimeClock::shared();
  environment.captureQueue = runtime::SerialQueue::create("dev.vesk.capture");
  environment.pacerQueue = runtime::SerialQueue::create("dev.vesk.capture-delivery-pacer");
  std::vector<ScreenCaptureFailure> failures;
  auto bridge = ScreenCaptureRTCBridge::make(
      source, {}, [&](const ScreenCaptureFailure& failure) { failures.push_back(failure); }, std::move(environment));
  auto starting = bridge->start(display, plan).start(executor_);
  ASSERT_TRUE(pumpUntil([&] { return starting.done(); }, 5s));
  ASSERT_TRUE(starting.result().ok());

  // The picture never changes, so the encoder refines it frame after frame: judge the last
  // frame decoded after a few seconds of it.
  const auto fullSize = [&] {
    // Empty until a first frame with pixels is decoded; a frame of another size does not count.
    return pad->lastPixels && pad->lastPixels->width == plan.captureSize.width &&
           pad->lastPixels->height == plan.captureSize.height;
  };
  const bool arrived = pumpUntil(fullSize, 15s);
  const int framesAtFirst = pad->framesWithPixels;
  // The condition is never true, so this is a 3 s wait that keeps the executor running meanwhile.
  pumpUntil([] { return false; }, 3s);
  auto stopping = bridge->stop().start(executor_);
  pumpUntil([&] { return stopping.done(); }, 5s);
  ASSERT_TRUE(arrived) << pad->framesWithPixels << " frames with pixels";
  // Checked again because frames decoded during the 3 s can have replaced the one that satisfied
  // the first wait.
  ASSERT_TRUE(fullSize());
  EXPECT_GT(pad->framesWithPixels, framesAtFirst) << "frames keep coming while the picture is copied on screen";
  EXPECT_TRUE(failures.empty());

  const I420Picture expected = expectedPicture(static_cast<int>(display.width), static_cast<int>(display.height));
  const I420Picture& decoded = *pad->lastPixels;
  // psnr walks the first plane's length, so the sizes have to match before it reads.
  ASSERT_EQ(decoded.y.size(), expected.y.size());
  ASSERT_EQ(decoded.u.size(), expected.u.size());
  const double psnrY = psnr(decoded.y, expected.y);
  const double psnrU = psnr(decoded.u, expected.u);
  const double psnrV = psnr(decoded.v, expected.v);
  // 35 dB allows a mean squared error of about 20.6, a typical error of roughly 4.5 steps out of
  // 255.
  EXPECT_GT(psnrY, 35.0);
  EXPECT_GT(psnrU, 35.0);
  EXPECT_GT(psnrV, 35.0);
  // Printed even when an expectation above has failed, since those do not end the test.
  std::printf("MEASURED capture_psnr_y=%.2f capture_psnr_u=%.2f capture_psnr_v=%.2f size=%dx%d frames=%d\n", psnrY,
              psnrU, psnrV, decoded.width, decoded.height, pad->framesWithPixels);

  host->connection->close();
  pad->connection->close();
  executor_.runUntilIdle();
}

}  // namespace
}  // namespace vesk::host
