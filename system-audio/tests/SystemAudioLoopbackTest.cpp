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

#include "platform/webrtc/tests/LoopbackCallTest.h"
#include "system-audio/VeskSystemAudioDevice.h"

namespace vesk::host {
namespace {

using namespace platform::webrtc;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Reads one number from the first audio object of the given type. A report without such an object
// gives no value, which the callers count as zero.
std::optional<double> audioMember(const StatsReport& report, const std::string& type, const std::string& member) {
  for (const auto& object : report.objects) {
    if (object.type == type && object.string("kind") == "audio") return object.number(member);
  }
  return std::nullopt;
}

using SystemAudioLoopbackTest = platform::webrtc::testing::LoopbackCallTest;

// The test only switches capture on; initialising the device and starting its recording are left
// to the stack, so bytes arrive only if the factory really drives the device.
TEST_F(SystemAudioLoopbackTest, VerifyThatDeviceAudioLeavesAsOpusAndArrives) {
  auto device = std::make_shared<VeskSystemAudioDevice>(runtime::UptimeClock::shared());
  platform::webrtc::testing::LoopbackCallOptions options;
  options.hostAudioDevice = device;
  ASSERT_TRUE(makePeers(options));
  auto track = hostFactory->createAudioTrack("vesk-system-audio", AudioSourceOptions{false, false, false, false});
  ASSERT_TRUE(host->connection->addTransceiver(track, TransceiverInit{TransceiverDirection::sendOnly, {"vesk"}}).ok());
  ASSERT_TRUE(connect());

  device->setCaptureEnabled(true);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    // 441 frames at 44,100 Hz are 10 ms. `phase` runs on across buffers, so the 440 Hz tone has no
    // jumps at their edges.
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
      // Sleeping until a point on a fixed schedule keeps the time spent in `consumeSampleBuffer`
      // from adding up as drift.
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  });
  std::optional<StatsReport> padReport;
  const bool arrived = pumpUntil([&] {
    // The callback may run only when the executor does, hence the `runUntilIdle` that follows. A
    // report with too few bytes is cleared so that the next round asks afresh; the one that passes
    // is kept for the printout below.
    if (!padReport) pad->connection->getStats([&](StatsReport r) { padReport = std::move(r); });
    executor.runUntilIdle();
    if (padReport && audioMember(*padReport, "inbound-rtp", "bytesReceived").value_or(0) > 2000) return true;
    padReport.reset();
    std::this_thread::sleep_for(100ms);
    return false;
  }, 8s);
  stop = true;
  // Joined before the next `ASSERT_TRUE`, which can leave the function: destroying a thread that
  // is still joinable would end the whole process.
  producer.join();
  EXPECT_TRUE(arrived) << "Opus audio from the device reached the other side";

  std::optional<StatsReport> hostReport;
  host->connection->getStats([&](StatsReport r) { hostReport = std::move(r); });
  ASSERT_TRUE(pumpUntil([&] { return hostReport.has_value(); }, 5s));
  std::string codec;
  for (const auto& object : hostReport->objects) {
    // Position zero means the type begins with "audio/", so codec objects of other kinds are
    // skipped.
    if (object.type == "codec" && object.string("mimeType").value_or("").find("audio/") == 0) {
      codec = *object.string("mimeType");
    }
  }
  EXPECT_EQ(codec, "audio/opus");
  std::printf("MEASURED audio_bytes_sent=%.0f audio_bytes_received=%.0f\n",
              audioMember(*hostReport, "outbound-rtp", "bytesSent").value_or(0),
              padReport ? audioMember(*padReport, "inbound-rtp", "bytesReceived").value_or(0) : 0);
  closePeers();
}

}  // namespace
}  // namespace vesk::host
