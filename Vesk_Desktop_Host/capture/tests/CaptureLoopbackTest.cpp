// The real stack end to end: an X client draws on the X server, the X11 capture and the capture
// bridge feed a WebRTC video source, our encoder hook shapes the stock H.264 encoder, and a second
// peer connection in this process decodes the frames. Runs in a network namespace with nothing
// but loopback, and needs an X display; skips itself otherwise.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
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

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using namespace platform::webrtc;
using Clock = std::chrono::steady_clock;

using Peer = platform::webrtc::testing::LoopbackPeer;
using platform::webrtc::testing::negotiate;

class CaptureLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the body can use capture_ without
    // checking it for null.
    if (!platform::webrtc::testing::onlyLoopbackPresent()) GTEST_SKIP() << "needs a network namespace with only loopback";
    auto capture = platform::capture::X11ScreenCapture::create();
    if (!capture.ok()) GTEST_SKIP() << "no X display";
    capture_ = std::move(capture.value());
  }

  // The factories, peers, tasks and bridge are given executor_ for their work, and this thread is
  // the one that runs it, so waits go through here; a plain sleep would hold that work up.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return platform::webrtc::testing::pumpUntil(executor_, done, limit);
  }

  runtime::ManualExecutor executor_;
  // The bridge gets a raw pointer to this object. It is a fixture member, so it outlives the
  // bridge, a local of the test body.
  std::unique_ptr<platform::capture::X11ScreenCapture> capture_;
};

TEST_F(CaptureLoopbackTest, DrawnContentIsCapturedPacedEncodedAndDecodedAtThePlanSize) {
  // WebRTC expects its field trials to be in place before a factory is created, so this comes
  // first.
  installVideoFieldTrials();
  auto hostFactory =
      createLibWebRTCPeerConnectionFactory({&executor_, ProductVideoEncoderHook::make(), nullptr, true, nullptr, {}});
  auto padFactory = createLibWebRTCPeerConnectionFactory({&executor_, nullptr, nullptr, true, nullptr, {}});
  ASSERT_TRUE(hostFactory.ok() && padFactory.ok());
  auto host = Peer::make(executor_);
  auto pad = Peer::make(executor_);
  // Raw pointers, so the peers do not keep each other alive; the shared pointers above hold both
  // until the test ends.
  host->other = pad.get();
  pad->other = host.get();
  PeerConnectionConfiguration configuration;
  configuration.bundlePolicy = BundlePolicy::maxBundle;
  host->connection = (*hostFactory)->createPeerConnection(configuration, host).value();
  pad->connection = (*padFactory)->createPeerConnection(configuration, pad).value();
  pad->connection->setRemoteVideoObserver(std::weak_ptr<RemoteVideoObserver>(pad));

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
  // The list is in order of preference, so what goes with H.264 is appended behind it. It has to
  // be set before the negotiation, because the offer is built from it.
  const auto auxiliary = VideoCodecPreferences::makeVideoCodecPreferences(all, preferences);
  preferences.insert(preferences.end(), auxiliary.begin(), auxiliary.end());
  ASSERT_TRUE(host->connection->transceivers().at(0)->setCodecPreferences(preferences).ok());

  auto negotiation = negotiate(host, pad).start(executor_);
  ASSERT_TRUE(pumpUntil([&] { return negotiation.done(); }, 5s));
  ASSERT_EQ(negotiation.result(), "");
  // Exchanging descriptions only starts the transport; the connection comes up afterwards and
  // needs its own wait.
  ASSERT_TRUE(pumpUntil([&] { return host->state == PeerConnectionState::connected; }, 10s));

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
      // The three colour bytes step by 1, 2 and 3 per round until they carry, so n = 1 gives
      // 0x010203 and n = 2 gives 0x020406.
      XSetForeground(display, gc, (n * 0x10203) & 0xFFFFFF);
      // x runs from 0 to 279 and the bar is 40 wide, so its right edge is at most 319, inside the
      // 320-pixel window.
      XFillRectangle(display, window, gc, static_cast<int>(n % 280), 20, 40, 200);
      // Waits until the server has processed the drawing; otherwise requests could sit in Xlib's
      // buffer through the sleep.
      XSync(display, 0);
      std::this_thread::sleep_for(10ms);
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  });

  platform::capture::ShareableContent content;
  capture_->getShareableContent([&](runtime::Result<platform::capture::ShareableContent, platform::capture::CaptureError> r) {
    content = r.value();
  });
  ASSERT_FALSE(content.displays.empty());
  const auto display = content.displays.front();
  // A retina plan at 60: captured at up to 120, paced to 60, at a size the planner chose.
  const media::VideoStreamPlan plan =
      media::VideoStreamPlanner::plan(media::VideoStreamProfile::retina, display.width, display.height);
  ScreenCaptureRTCBridgeEnvironment environment;
  environment.mainExecutor = &executor_;
  environment.capture = capture_.get();
  environment.utilityExecutor = &executor_;
  // The shared uptime clock and real serial queues let capture and pacing run in real time, while
  // main and utility work waits to be pumped.
  environment.uptimeClock = &runtime::UptimeClock::shared();
  environment.captureQueue = runtime::SerialQueue::create("dev.vesk.capture");
  environment.pacerQueue = runtime::SerialQueue::create("com.quintarvel907.vesk.capture-delivery-pacer");
  std::vector<ScreenCaptureFailure> failures;
  // The sender keeps the plan's resolution and starts at the plan's rates, as the session sets it.
  auto sender = host->connection->transceivers().at(0)->sender();
  RtpParameters parameters = sender->parameters();
  // When bits or processing run short, WebRTC now lowers the frame rate instead of the picture
  // size; a scaled-down picture would fail the size checks at the end.
  parameters.degradationPreference = DegradationPreference::maintainResolution;
  ASSERT_TRUE(sender->setParameters(parameters).ok());
  BitrateSettings bitrate;
  bitrate.minBitrateBps = static_cast<int>(plan.minimumBitrateBps);
  bitrate.startBitrateBps = static_cast<int>(plan.startingBitrateBps);
  bitrate.maxBitrateBps = static_cast<int>(plan.maximumBitrateBps);
  ASSERT_TRUE(host->connection->setBitrate(bitrate).ok());

  auto bridge = ScreenCaptureRTCBridge::make(
      source, {}, [&](const ScreenCaptureFailure& failure) { failures.push_back(failure); }, std::move(environment));
  auto starting = bridge->start(display, plan).start(executor_);
  ASSERT_TRUE(pumpUntil([&] { return starting.done(); }, 5s));
  ASSERT_TRUE(starting.result().ok());
  // Without this the test could pass with frames going straight through and the pacer unused.
  EXPECT_TRUE(bridge->pacerEnabled());

  // Sixty frames in 15 s is 4 a second on average, so this shows that frames flow, not that they
  // reach the plan's rate.
  const bool arrived = pumpUntil([&] { return pad->framesReceived >= 60; }, 15s);
  // The result is dropped because the size checks below report a miss.
  pumpUntil([&] { return pad->lastWidth == plan.captureSize.width; }, 5s);
  // Painting ends before the checks, which are expectations rather than assertions so that the
  // connections still get closed when one fails.
  stopPainting = true;
  painter.join();
  auto stopping = bridge->stop().start(executor_);
  pumpUntil([&] { return stopping.done(); }, 5s);
  EXPECT_TRUE(arrived) << pad->framesReceived << " frames";
  EXPECT_EQ(pad->lastWidth, plan.captureSize.width);
  EXPECT_EQ(pad->lastHeight, plan.captureSize.height);
  EXPECT_TRUE(failures.empty());
  host->connection->close();
  pad->connection->close();
  // Runs what closing has queued while the peers and factories still exist.
  executor_.runUntilIdle();
}

}  // namespace
}  // namespace vesk::host
