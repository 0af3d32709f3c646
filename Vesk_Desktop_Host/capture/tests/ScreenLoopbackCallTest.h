#pragma once

// A fixture for tests of the screen through the real stack: the X11 capture and the capture bridge
// feed the host's video track, our encoder hook shapes the stock H.264 encoder, and the tablet's
// connection in this process decodes the frames. Tests skip themselves without an X display or
// outside a network namespace with only loopback.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "Vesk_Desktop_Host/capture/ProductVideoEncoderHook.h"
#include "Vesk_Desktop_Host/capture/ScreenCaptureRTCBridge.h"
#include "Vesk_Desktop_Host/capture/VideoCodecPreferences.h"
#include "Vesk_Desktop_Host/capture/VideoFieldTrials.h"
#include "core/media/live/VideoStreamPlanner.h"
#include "platform/capture/X11ScreenCapture.h"
#include "platform/webrtc/tests/LoopbackCallTest.h"
#include "platform/threads/ThreadSerialQueue.h"

namespace vesk::host::testing {

class ScreenLoopbackCallTest : public platform::webrtc::testing::LoopbackCallTest {
 protected:
  void SetUp() override {
    LoopbackCallTest::SetUp();
    if (IsSkipped()) return;
    auto made = platform::capture::X11ScreenCapture::create();
    if (!made.ok()) GTEST_SKIP() << "no X display";
    capture = std::move(made.value());
  }

  // The first display the capture offers, if any.
  std::optional<platform::capture::CaptureDisplay> firstDisplay() {
    std::optional<platform::capture::CaptureDisplay> first;
    capture->getShareableContent(
        [&](runtime::Result<platform::capture::ShareableContent, platform::capture::CaptureError> r) {
          if (r.ok() && !r.value().displays.empty()) first = r.value().displays.front();
        });
    return first;
  }

  // Connects a host that sends one screen track as the session does: the product's field trials
  // and encoder hook, H.264 first with its auxiliary codecs, the plan's resolution kept and its
  // rates set. `padWithPixels`: the tablet's frames carry their decoded pixels.
  ::testing::AssertionResult connectScreen(const media::VideoStreamPlan& plan, bool padWithPixels) {
    using namespace platform::webrtc;
    installVideoFieldTrials();
    platform::webrtc::testing::LoopbackCallOptions options;
    options.hostEncoderHook = ProductVideoEncoderHook::make();
    options.padVideo = RemoteVideoObserverOptions{};
    options.padVideo->withPixels = padWithPixels;
    if (auto made = makePeers(options); !made) return made;

    source = hostFactory->createVideoSource(false);
    auto track = hostFactory->createVideoTrack("vesk-screen", source);
    if (!track) return ::testing::AssertionFailure() << "no video track";
    if (!host->connection->addTrack(track, {"vesk"}).ok()) return ::testing::AssertionFailure() << "addTrack";
    const auto all = hostFactory->senderCapabilities(MediaKind::video);
    std::vector<RtpCodecCapability> preferences;
    for (const auto& codec : all) {
      if (codec.name == "H264") preferences.push_back(codec);
    }
    if (preferences.empty()) return ::testing::AssertionFailure() << "no H.264 encoder";
    const auto auxiliary = VideoCodecPreferences::makeVideoCodecPreferences(all, preferences);
    preferences.insert(preferences.end(), auxiliary.begin(), auxiliary.end());
    if (!host->connection->transceivers().at(0)->setCodecPreferences(preferences).ok()) {
      return ::testing::AssertionFailure() << "setCodecPreferences";
    }
    if (auto connected = connect(); !connected) return connected;

    auto sender = host->connection->transceivers().at(0)->sender();
    RtpParameters parameters = sender->parameters();
    parameters.degradationPreference = DegradationPreference::maintainResolution;
    if (!sender->setParameters(parameters).ok()) return ::testing::AssertionFailure() << "setParameters";
    BitrateSettings bitrate;
    bitrate.minBitrateBps = static_cast<int>(plan.minimumBitrateBps);
    bitrate.startBitrateBps = static_cast<int>(plan.startingBitrateBps);
    bitrate.maxBitrateBps = static_cast<int>(plan.maximumBitrateBps);
    if (!host->connection->setBitrate(bitrate).ok()) return ::testing::AssertionFailure() << "setBitrate";
    return ::testing::AssertionSuccess();
  }

  // The capture bridge that feeds the host's track from the X display, on this test's executor;
  // its failures land in `failures`.
  std::shared_ptr<ScreenCaptureRTCBridge> makeBridge() {
    ScreenCaptureRTCBridgeEnvironment environment;
    environment.mainExecutor = &executor;
    environment.capture = capture.get();
    environment.utilityExecutor = &executor;
    environment.uptimeClock = &runtime::UptimeClock::shared();
    environment.captureQueue = platform::threads::makeSerialQueue("dev.vesk.capture");
    environment.pacerQueue = platform::threads::makeSerialQueue("dev.vesk.capture-delivery-pacer");
    return ScreenCaptureRTCBridge::make(
        source, {}, [this](const ScreenCaptureFailure& failure) { failures.push_back(failure); },
        std::move(environment));
  }

  std::unique_ptr<platform::capture::X11ScreenCapture> capture;
  std::shared_ptr<platform::webrtc::VideoSource> source;
  std::vector<ScreenCaptureFailure> failures;
};

}  // namespace vesk::host::testing
