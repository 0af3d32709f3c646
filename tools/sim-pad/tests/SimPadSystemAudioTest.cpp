// The computer's sound reaches the simulated tablet in stereo: a private PulseAudio server (by
// process id) with a null sink plays a different tone on each channel; the host taps the sink's
// monitor through its real capture and device and sends Opus over the real stack; the tablet,
// a standard peer that answers with its stock Opus parameters, decodes it and finds each tone
// on its own channel. Runs in a network namespace with only loopback.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "Vesk_Desktop_Host/cloud/QtWebSocketSession.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"
#include "platform/audio/PulseAudioMonitorTap.h"
#include "platform/audio/tests/PulseAudioTestServer.h"
#include "platform/qt/QtExecutor.h"
#include "platform/qt/tests/QtTestSupport.h"
#include "platform/webrtc/LibWebRTC.h"
#include "platform/webrtc/tests/LoopbackNamespace.h"
#include "system-audio/PeerConnectionFactoryMaker.h"
#include "system-audio/VeskPrivateAudioCapture.h"
#include "tools/sim-pad/SimPadAudioMeter.h"
#include "tools/sim-pad/tests/ScriptedCapture.h"
#include "tools/sim-pad/tests/SimPadSessionSupport.h"
#include "tools/sim-pad/tests/StereoTones.h"

namespace vesk::simpad {
namespace {

namespace webrtc = platform::webrtc;
using platform::audio::testing::PulseAudioTestServer;
using platform::qt::testing::application;
using platform::qt::testing::runEventsUntil;

constexpr double kLeftHz = 440;
constexpr double kRightHz = 1'000;
// The sink runs at 44.1 kHz, so the tone is also resampled on its way.
constexpr int kSinkRate = 44'100;

// Plays `leftHz` on the left and `rightHz` on the right into the sink from the moment it is made
// until it is destroyed, however long the session takes to get there: a tone that ends on its own
// would leave a loaded machine measuring silence.
class TonePlayer {
 public:
  explicit TonePlayer(const PulseAudioTestServer& pulse) {
    const std::string command = "PULSE_SERVER='" + pulse.serverAddress() +
                                "' pacat --playback --raw --format=float32le --rate=" + std::to_string(kSinkRate) +
                                " --channels=2 -d vesk_output";
    pipe_ = popen(command.c_str(), "w");
    if (pipe_ == nullptr) return;
    writer_ = std::jthread([this](std::stop_token stop) { feed(stop); });
  }
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;
  ~TonePlayer() {
    if (writer_.joinable()) {
      writer_.request_stop();
      writer_.join();
    }
    // The end of its input ends the player.
    if (pipe_ != nullptr) pclose(pipe_);
  }

  bool playing() const { return pipe_ != nullptr; }

 private:
  // Writes the tone in 100 ms pieces; the player reads at the sink's pace, so the pipe paces this.
  void feed(const std::stop_token& stop) {
    // A player that died makes a write fail instead of ending the test process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::vector<float> piece(static_cast<std::size_t>(kSinkRate / 10) * 2);
    std::int64_t frame = 0;
    while (!stop.stop_requested()) {
      for (std::size_t i = 0; i < piece.size(); i += 2, ++frame) {
        piece[i] = 0.4f * static_cast<float>(std::sin(2 * M_PI * kLeftHz * static_cast<double>(frame) / kSinkRate));
        piece[i + 1] =
            0.4f * static_cast<float>(std::sin(2 * M_PI * kRightHz * static_cast<double>(frame) / kSinkRate));
      }
      if (std::fwrite(piece.data(), sizeof(float), piece.size(), pipe_) != piece.size()) return;
    }
  }

  FILE* pipe_ = nullptr;
  std::jthread writer_;
};

std::vector<std::string> audioCodes(const SimPad& tablet) {
  std::vector<std::string> codes;
  for (const auto& reply : tablet.replies()) {
    if (reply.envelope.payloadCase() != wire::Envelope::kDiagnosticEvent) continue;
    if (reply.envelope.diagnosticEvent().component() == "system_audio") {
      codes.push_back(reply.envelope.diagnosticEvent().code());
    }
  }
  return codes;
}

// What one session carried.
struct Listened {
  SimPadAudioLevels heard;
  // Each tone on its own channel, read from the same second: see StereoTones.h for why not from
  // the strongest frequencies, which lost or late packets on a busy machine move.
  ::testing::AssertionResult tones = ::testing::AssertionFailure() << "not measured";
  std::uint64_t padPackets = 0;
  double hostAudioBitsPerSecond = 0;  // the host's audio payload rate over about two seconds
};

// The host's audio payload bytes sent so far, and when the stack counted them.
struct AudioBytesSent {
  double bytes = 0;
  double atMicroseconds = 0;
};

std::optional<AudioBytesSent> hostAudioBytesSent(webrtc::PeerConnection& connection) {
  std::optional<webrtc::StatsReport> report;
  connection.getStats([&report](webrtc::StatsReport r) { report = std::move(r); });
  if (!runEventsUntil([&] { return report.has_value(); }, 5000)) return std::nullopt;
  for (const auto& object : report->objects) {
    if (object.type != "outbound-rtp" || object.string("kind") != "audio") continue;
    const std::optional<double> bytes = object.number("bytesSent");
    if (!bytes) return std::nullopt;
    return AudioBytesSent{*bytes, report->timestampMicroseconds};
  }
  return std::nullopt;
}

// One session with a tablet that answers stereo or with the stock parameters, while the sink
// plays the two tones.
void listen(PulseAudioTestServer& pulse, bool answersStereo, Listened& out) {

  QCoreApplication& app = application();
  (void)app;
  platform::qt::QtExecutor executor;
  testing::SessionService service;
  ASSERT_TRUE(service.listen());

  // The host: its audio device inside its factory, fed by the real capture of the sink.
  webrtc::initializeWebRTCTls();
  auto device = std::make_shared<host::VeskSystemAudioDevice>(runtime::UptimeClock::shared());
  auto hostFactory = host::makePeerConnectionFactory(executor, nullptr, device, true);
  ASSERT_TRUE(hostFactory.ok()) << hostFactory.error().message;
  // The tablet: its own factory, whose playout is measured.
  auto meter = std::make_shared<SimPadAudioMeter>();
  webrtc::LibWebRTCFactoryOptions padOptions;
  padOptions.executor = &executor;
  padOptions.allowLoopback = true;
  padOptions.audioPlayout = meter;
  auto padFactory = webrtc::createLibWebRTCPeerConnectionFactory(padOptions);
  ASSERT_TRUE(padFactory.ok()) << padFactory.error().message;

  host::QtWebSocketSession hostSockets;
  host::SignalingSocket hostSocket{hostSockets};
  testing::HostDesktop desktop{executor, "dev.vesk.sim-pad-audio-test"};
  auto capture = std::make_shared<testing::ScriptedCaptureFactory>(executor);
  std::shared_ptr<host::P256SessionSigner> hostIdentity{host::P256SessionSigner::generate()};
  auto log = std::make_shared<webrtc::FakeCallLog>();
  auto cloud = std::make_shared<host::FakeSessionCloud>(log);
  host::WebRTCHostSessionDependencies dependencies =
      testing::hostSessionDependencies(executor, hostFactory.value(), hostSocket, desktop, capture, log);
  dependencies.systemAudioCapture = std::make_unique<host::VeskPrivateAudioCapture>(
      std::make_unique<platform::audio::PulseAudioMonitorTap>(),
      [device](const host::AudioSampleBuffer& buffer) { device->consumeSampleBuffer(buffer); });
  dependencies.systemAudioCaptureSwitch = [device](bool enabled) { device->setCaptureEnabled(enabled); };
  auto hostSession = host::WebRTCHostSession::make(std::move(dependencies));

  host::SessionStartRequest request;
  request.sessionID = *runtime::Uuid::parse(testing::kSession.toStdString());
  request.display = host::SessionDisplay{1, 640, 360, {0, 0, 640, 360}};
  request.signalingRequest = service.signalingRequest(service.hostToken);
  request.identity = hostIdentity;
  request.api = cloud;
  runtime::Task<host::WebRTCHostSession::StartResult> starting = hostSession->start(request);
  starting.start(executor);

  SimPadOptions options = testing::tabletOptions(executor, padFactory.value(), service, hostIdentity->publicKeyJWK());
  options.wantsSystemAudio = true;
  options.playsStereoAudio = true;
  options.answersStereoAudio = answersStereo;
  auto pad = SimPad::make(std::move(options));
  ASSERT_TRUE(pad.ok()) << pad.error();
  std::shared_ptr<SimPad> tablet = pad.value();
  tablet->start();
  ASSERT_TRUE(runEventsUntil([&] { return starting.done(); }, 15000));
  ASSERT_TRUE(starting.result().ok());

  // The tone plays until everything is measured.
  auto player = std::make_unique<TonePlayer>(pulse);
  ASSERT_TRUE(player->playing());

  EXPECT_TRUE(runEventsUntil([&] { return audioCodes(*tablet).size() >= 2; }, 15000)) << tablet->lastError();
  const std::vector<std::string> codes = audioCodes(*tablet);
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[0], "audio_starting");
  EXPECT_EQ(codes[1], "audio_private");

  // Two seconds of tone played out on the tablet.
  EXPECT_TRUE(runEventsUntil([&] { return meter->audibleChunks() >= 200; }, 10000));
  out.heard = meter->levels();
  out.tones = testing::eachToneOnItsOwnChannel(*meter, kLeftHz, kRightHz);
  std::optional<std::optional<std::uint64_t>> packets;
  tablet->requestAudioPacketsReceived([&packets](std::optional<std::uint64_t> received) { packets = received; });
  ASSERT_TRUE(runEventsUntil([&] { return packets.has_value(); }, 5000));
  out.padPackets = packets->value_or(0);
  ASSERT_TRUE(inspect(hostSession).connection());
  const std::optional<AudioBytesSent> before = hostAudioBytesSent(*inspect(hostSession).connection());
  runEventsUntil([] { return false; }, 2000);
  const std::optional<AudioBytesSent> after = hostAudioBytesSent(*inspect(hostSession).connection());
  ASSERT_TRUE(before && after);
  // Over the time between the two counts as the stack stamped them: a loaded machine stretches
  // the wait and the stats requests beyond the time asked for.
  const double seconds = (after->atMicroseconds - before->atMicroseconds) / 1'000'000;
  ASSERT_GT(seconds, 1.0);
  out.hostAudioBitsPerSecond = (after->bytes - before->bytes) * 8 / seconds;
  player.reset();
  std::printf("MEASURED tablet_answers_stereo=%d audio_packets=%llu audible_chunks=%llu left_hz=%.0f right_hz=%.0f "
              "left_dbfs=%.1f right_dbfs=%.1f host_audio_kbps=%.1f (%s)\n",
              answersStereo ? 1 : 0, static_cast<unsigned long long>(out.padPackets),
              static_cast<unsigned long long>(out.heard.audibleChunks), out.heard.leftHz.value_or(0),
              out.heard.rightHz.value_or(0), out.heard.leftDbfs, out.heard.rightDbfs,
              out.hostAudioBitsPerSecond / 1000, out.tones.message());

  tablet->stop();
  runtime::Task<void> stopping = hostSession->stop();
  stopping.start(executor);
  EXPECT_TRUE(runEventsUntil([&] { return stopping.done(); }, 10000));
  EXPECT_EQ(inspect(hostSession).systemAudioState(), media::SystemAudioCaptureLifecycle::State::off);
}

class SimPadSystemAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!webrtc::testing::onlyLoopbackPresent()) GTEST_SKIP() << "needs a network namespace with only loopback";
    pulse = PulseAudioTestServer::start("vesk_output", kSinkRate);
    if (!pulse) GTEST_SKIP() << "no PulseAudio server program";
    setenv("PULSE_SERVER", pulse->serverAddress().c_str(), 1);
  }
  void TearDown() override { unsetenv("PULSE_SERVER"); }

  std::optional<PulseAudioTestServer> pulse;
};

TEST_F(SimPadSystemAudioTest, VerifyThatEachChannelsToneReachesAStereoTabletOnItsOwnChannel) {
  Listened listened;
  ASSERT_NO_FATAL_FAILURE(listen(*pulse, true, listened));
  const SimPadAudioLevels& heard = listened.heard;
  EXPECT_TRUE(listened.tones) << "each channel carries its own tone";
  // Each tone arrives near its level (0.4 of full scale: about -11 dBFS RMS).
  EXPECT_GT(heard.leftDbfs, -16);
  EXPECT_GT(heard.rightDbfs, -16);
  EXPECT_GT(listened.padPackets, 100u);
}

// A stereo player whose answer carries the stack's stock Opus parameters (no stereo=1): what the
// host sends follows the answer, so only the host's own send parameters keep the audio stereo.
TEST_F(SimPadSystemAudioTest, VerifyThatTheHostSendsStereoAt96KilobitsAlsoToAStockAnswer) {
  Listened listened;
  ASSERT_NO_FATAL_FAILURE(listen(*pulse, false, listened));
  EXPECT_TRUE(listened.tones) << "a mono send carries the mix on both channels";
  EXPECT_GT(listened.hostAudioBitsPerSecond, 70'000);
  EXPECT_LT(listened.hostAudioBitsPerSecond, 110'000);
}

}  // namespace
}  // namespace vesk::simpad
