#pragma once

// A fixture for tests of two real peers in this process: a host and a tablet, each with a factory
// of its own on the real stack and the test's manual executor, whose connections hand their ICE
// candidates straight to each other. Tests skip themselves unless they run in a network namespace
// whose only interface is loopback (see run-in-loopback-namespace.sh).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/ManualExecutor.h"
#include "platform/webrtc/LibWebRTC.h"
#include "platform/webrtc/tests/LoopbackNamespace.h"
#include "platform/webrtc/tests/LoopbackPeers.h"

namespace vesk::platform::webrtc::testing {

struct LoopbackCallOptions {
  // Wraps the host's stock video encoders; none leaves them as they are.
  std::shared_ptr<VideoEncoderHook> hostEncoderHook;
  // The device the host records audio from; none gives a silent device.
  std::shared_ptr<AudioCaptureDevice> hostAudioDevice;
  // Both connections' configuration; bundled on one transport unless a test says otherwise.
  PeerConnectionConfiguration configuration = [] {
    PeerConnectionConfiguration bundled;
    bundled.bundlePolicy = BundlePolicy::maxBundle;
    return bundled;
  }();
  // The tablet answers every data-channel message (see LoopbackPeer::make).
  bool padEchoes = false;
  // The tablet observes the video it receives, with these options; unset, it observes none.
  std::optional<RemoteVideoObserverOptions> padVideo;
  // Where the host's stack writes each video frame's times on its way through (empty: nowhere).
  std::string hostFrameTrace;
};

class LoopbackCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onlyLoopbackPresent()) GTEST_SKIP() << "needs a network namespace with only loopback";
  }

  // Makes both factories, peers and connections. Fails the test (fatally, in the caller's
  // ASSERT_TRUE) with what could not be made.
  ::testing::AssertionResult makePeers(const LoopbackCallOptions& options = {}) {
    auto madeHostFactory =
        createLibWebRTCPeerConnectionFactory(
        {&executor, options.hostEncoderHook, options.hostAudioDevice, true, nullptr, options.hostFrameTrace});
    if (!madeHostFactory.ok()) {
      return ::testing::AssertionFailure() << "host factory: " << madeHostFactory.error().message;
    }
    auto madePadFactory = createLibWebRTCPeerConnectionFactory({&executor, nullptr, nullptr, true, nullptr, {}});
    if (!madePadFactory.ok()) {
      return ::testing::AssertionFailure() << "pad factory: " << madePadFactory.error().message;
    }
    hostFactory = madeHostFactory.value();
    padFactory = madePadFactory.value();
    host = LoopbackPeer::make(executor);
    pad = LoopbackPeer::make(executor, options.padEchoes);
    host->other = pad.get();
    pad->other = host.get();
    auto hostConnection = hostFactory->createPeerConnection(options.configuration, host);
    if (!hostConnection.ok()) {
      return ::testing::AssertionFailure() << "host connection: " << hostConnection.error().message;
    }
    auto padConnection = padFactory->createPeerConnection(options.configuration, pad);
    if (!padConnection.ok()) {
      return ::testing::AssertionFailure() << "pad connection: " << padConnection.error().message;
    }
    host->connection = hostConnection.value();
    pad->connection = padConnection.value();
    if (options.padVideo) {
      pad->connection->setRemoteVideoObserver(std::weak_ptr<RemoteVideoObserver>(pad), *options.padVideo);
    }
    return ::testing::AssertionSuccess();
  }

  // The host offers, the tablet answers, then waits until the host's connection is up.
  ::testing::AssertionResult connect(std::chrono::milliseconds negotiationLimit = std::chrono::seconds(5),
                                     std::chrono::milliseconds connectLimit = std::chrono::seconds(10)) {
    auto negotiation = negotiate(host, pad);
    negotiation.start(executor);
    if (!pumpUntil([&] { return negotiation.done(); }, negotiationLimit)) {
      return ::testing::AssertionFailure() << "the offer/answer exchange did not end";
    }
    if (const std::string failed = negotiation.result(); !failed.empty()) {
      return ::testing::AssertionFailure() << failed;
    }
    if (!pumpUntil([&] { return host->state == PeerConnectionState::connected; }, connectLimit)) {
      return ::testing::AssertionFailure() << "the host's connection did not come up";
    }
    return ::testing::AssertionSuccess();
  }

  // Closes both connections and runs what their closing leaves on the executor.
  void closePeers() {
    if (host && host->connection) host->connection->close();
    if (pad && pad->connection) pad->connection->close();
    executor.runUntilIdle();
  }

  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return testing::pumpUntil(executor, done, limit);
  }

  runtime::ManualExecutor executor;
  std::shared_ptr<PeerConnectionFactory> hostFactory;
  std::shared_ptr<PeerConnectionFactory> padFactory;
  std::shared_ptr<LoopbackPeer> host;
  std::shared_ptr<LoopbackPeer> pad;
};

}  // namespace vesk::platform::webrtc::testing
