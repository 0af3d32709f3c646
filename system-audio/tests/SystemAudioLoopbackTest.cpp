// The system-audio device inside a real factory: audio pushed into the device leaves the host as
// Opus and reaches a second connection. Runs inside a loopback-only network namespace.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "core/runtime/ManualExecutor.h"
#include "platform/webrtc/tests/LoopbackNamespace.h"
#include "platform/webrtc/AsyncOperations.h"
#include "system-audio/PeerConnectionFactoryMaker.h"

namespace vesk::host {
namespace {

using namespace platform::webrtc;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

struct Side final : PeerConnectionObserver {
  void onIceCandidate(PeerConnectionID, const IceCandidate& candidate) override { candidates.push_back(candidate); }
  void onConnectionChange(PeerConnectionID, PeerConnectionState s) override { state = s; }
  std::shared_ptr<PeerConnection> connection;
  std::vector<IceCandidate> candidates;
  PeerConnectionState state = PeerConnectionState::new_;
};

runtime::Task<std::string> negotiate(std::shared_ptr<PeerConnection> host, std::shared_ptr<PeerConnection> pad) {
  auto offer = co_await createOffer(host);
  if (!offer.ok()) co_return offer.error().message;
  SessionDescription offerDescription = offer.value();
  if (auto r = co_await setLocalDescription(host, offerDescription); !r.ok()) co_return r.error().message;
  if (auto r = co_await setRemoteDescription(pad, offerDescription); !r.ok()) co_return r.error().message;
  auto answer = co_await createAnswer(pad);
  if (!answer.ok()) co_return answer.error().message;
  SessionDescription answerDescription = answer.value();
  if (auto r = co_await setLocalDescription(pad, answerDescription); !r.ok()) co_return r.error().message;
  if (auto r = co_await setRemoteDescription(host, answerDescription); !r.ok()) co_return r.error().message;
  co_return "";
}

std::optional<double> audioMember(const StatsReport& report, const std::string& type, const std::string& member) {
  for (const auto& object : report.objects) {
    if (object.type == type && object.string("kind") == "audio") return object.number(member);
  }
  return std::nullopt;
}

TEST(SystemAudioLoopbackTest, VerifyThatDeviceAudioLeavesAsOpusAndArrives) {
  if (!platform::webrtc::testing::onlyLoopbackPresent()) GTEST_SKIP() << "needs a network namespace with only loopback";
  runtime::ManualExecutor executor;
  runtime::UptimeClock uptime;
  auto device = std::make_shared<VeskSystemAudioDevice>(uptime);
  auto hostFactory = makePeerConnectionFactory(executor, nullptr, device, true);
  auto padFactory = makePeerConnectionFactory(executor, nullptr, nullptr, true);
  ASSERT_TRUE(hostFactory.ok() && padFactory.ok());

  auto host = std::make_shared<Side>();
  auto pad = std::make_shared<Side>();
  PeerConnectionConfiguration configuration;
  configuration.bundlePolicy = BundlePolicy::maxBundle;
  host->connection = (*hostFactory)->createPeerConnection(configuration, host).value();
  pad->connection = (*padFactory)->createPeerConnection(configuration, pad).value();
  auto track = (*hostFactory)->createAudioTrack("vesk-system-audio", AudioSourceOptions{false, false, false, false});
  ASSERT_TRUE(host->connection->addTransceiver(track, TransceiverInit{TransceiverDirection::sendOnly, {"vesk"}}).ok());

  const auto pump = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = SteadyClock::now() + limit;
    while (SteadyClock::now() < end && !done()) {
      executor.runUntilIdle();
      for (auto* side : {host.get(), pad.get()}) {
        Side* other = side == host.get() ? pad.get() : host.get();
        if (!other->connection->remoteDescription()) continue;
        for (const auto& candidate : side->candidates) other->connection->addIceCandidate(candidate, [](auto) {});
        side->candidates.clear();
      }
      std::this_thread::sleep_for(2ms);
    }
    executor.runUntilIdle();
    return done();
  };

  auto negotiation = negotiate(host->connection, pad->connection).start(executor);
  ASSERT_TRUE(pump([&] { return negotiation.done(); }, 5s));
  ASSERT_EQ(negotiation.result(), "");
  ASSERT_TRUE(pump([&] { return host->state == PeerConnectionState::connected; }, 10s));

  device->setCaptureEnabled(true);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    std::vector<std::int16_t> pcm(441 * 2);
    int phase = 0;
    auto next = SteadyClock::now();
    while (!stop) {
      for (int i = 0; i < 441; ++i, ++phase) {
        const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * phase / 44'100.0));
        pcm[2 * i] = v;
        pcm[2 * i + 1] = static_cast<std::int16_t>(-v);
      }
      device->consumeSampleBuffer(AudioSampleBuffer{AudioSampleFormat::s16, 44'100, 2, 441, pcm.data()});
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  });
  std::optional<StatsReport> padReport;
  const bool arrived = pump([&] {
    if (!padReport) pad->connection->getStats([&](StatsReport r) { padReport = std::move(r); });
    executor.runUntilIdle();
    if (padReport && audioMember(*padReport, "inbound-rtp", "bytesReceived").value_or(0) > 2000) return true;
    padReport.reset();
    std::this_thread::sleep_for(100ms);
    return false;
  }, 8s);
  stop = true;
  producer.join();
  EXPECT_TRUE(arrived) << "Opus audio from the device reached the other side";

  std::optional<StatsReport> hostReport;
  host->connection->getStats([&](StatsReport r) { hostReport = std::move(r); });
  ASSERT_TRUE(pump([&] { return hostReport.has_value(); }, 5s));
  std::string codec;
  for (const auto& object : hostReport->objects) {
    if (object.type == "codec" && object.string("mimeType").value_or("").find("audio/") == 0) {
      codec = *object.string("mimeType");
    }
  }
  EXPECT_EQ(codec, "audio/opus");
  std::printf("MEASURED audio_bytes_sent=%.0f audio_bytes_received=%.0f\n",
              audioMember(*hostReport, "outbound-rtp", "bytesSent").value_or(0),
              padReport ? audioMember(*padReport, "inbound-rtp", "bytesReceived").value_or(0) : 0);
  host->connection->close();
  pad->connection->close();
  executor.runUntilIdle();
}

}  // namespace
}  // namespace vesk::host
