// The host session and the simulated tablet on the real WebRTC stack, through the fake cloud's
// signaling relay over real WebSockets on 127.0.0.1. Runs in a network namespace with only
// loopback (see run-in-loopback-namespace.sh).

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Vesk_Desktop_Host/cloud/QtWebSocketSession.h"
#include "Vesk_Desktop_Host/session/SessionMediaRules.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"
#include "platform/qt/QtExecutor.h"
#include "platform/qt/tests/QtTestSupport.h"
#include "platform/webrtc/LibWebRTC.h"
#include "platform/webrtc/tests/LoopbackNamespace.h"
#include "tools/sim-pad/I420PNG.h"
#include "tools/sim-pad/tests/ScriptedCapture.h"
#include "tools/sim-pad/tests/SimPadSessionSupport.h"

namespace vesk::simpad {
namespace {

namespace webrtc = platform::webrtc;
using platform::qt::testing::application;
using platform::qt::testing::runEventsUntil;
using Role = fakecloud::FakeSignalingService::Role;

using testing::kSession;

class SimPadRealStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.listen());
    webrtc::initializeWebRTCTls();
    webrtc::LibWebRTCFactoryOptions options;
    options.executor = &executor;
    options.allowLoopback = true;
    auto made = webrtc::createLibWebRTCPeerConnectionFactory(options);
    ASSERT_TRUE(made.ok()) << made.error().message;
    factory = made.value();
  }

  std::shared_ptr<host::WebRTCHostSession> makeHostSession() {
    auto log = std::make_shared<webrtc::FakeCallLog>();
    host::WebRTCHostSessionDependencies dependencies =
        testing::hostSessionDependencies(executor, factory, hostSocket, desktop, capture, log);
    dependencies.displays = std::make_shared<host::FakeSessionDisplays>(log);
    dependencies.systemAudioCapture = std::make_unique<host::FakeSystemAudioCapture>();
    cloud = std::make_shared<host::FakeSessionCloud>(log);
    auto made = host::WebRTCHostSession::make(std::move(dependencies));
    made->onConnectionState = [this](webrtc::PeerConnectionState state) { hostStates.push_back(state); };
    return made;
  }

  host::SessionStartRequest startRequest() const {
    host::SessionStartRequest request;
    request.sessionID = *runtime::Uuid::parse(kSession.toStdString());
    request.display = host::SessionDisplay{1, 640, 360, {0, 0, 640, 360}};
    request.signalingRequest = service.signalingRequest(service.hostToken);
    request.identity = hostIdentity;
    request.api = cloud;
    return request;
  }

  // Makes a host session and starts it on the event loop with startRequest(), changed by
  // `adjust` if given; `starting` is its start.
  void startHost(const std::function<void(host::SessionStartRequest&)>& adjust = {}) {
    hostStates.clear();
    hostSession = makeHostSession();
    host::SessionStartRequest request = startRequest();
    if (adjust) adjust(request);
    starting = hostSession->start(std::move(request));
    starting.start(executor);
  }

  // The tablet's settings for this session, trusting the host's published key.
  SimPadOptions padOptions() {
    return testing::tabletOptions(executor, factory, service, hostIdentity->publicKeyJWK());
  }

  // Makes the tablet and starts it.
  ::testing::AssertionResult startTablet(SimPadOptions options) {
    auto made = SimPad::make(std::move(options));
    if (!made.ok()) return ::testing::AssertionFailure() << made.error();
    tablet = made.value();
    tablet->start();
    return ::testing::AssertionSuccess();
  }

  // Waits for the host's start to succeed and its connection to come up.
  ::testing::AssertionResult hostConnects(int limitMs = 15000) {
    if (!runEventsUntil([&] { return starting.done(); }, 15000)) return ::testing::AssertionFailure() << "no start";
    if (!starting.result().ok()) return ::testing::AssertionFailure() << "the start failed";
    if (!runEventsUntil([&] { return hostReached(webrtc::PeerConnectionState::connected); }, limitMs)) {
      return ::testing::AssertionFailure() << "not connected; tablet: " << (tablet ? tablet->lastError() : "");
    }
    return ::testing::AssertionSuccess();
  }

  // Stops the tablet and the host session, and lets both finish on the event loop.
  void endSession() {
    if (tablet) tablet->stop();
    runtime::Task<void> stopping = hostSession->stop();
    stopping.start(executor);
    EXPECT_TRUE(runEventsUntil([&] { return stopping.done(); }, 5000));
    tablet.reset();
    hostSession.reset();
    runEventsUntil([] { return false; }, 200);
  }

  bool hostReached(webrtc::PeerConnectionState state) const {
    return std::find(hostStates.begin(), hostStates.end(), state) != hostStates.end();
  }

  QCoreApplication& app = application();
  platform::qt::QtExecutor executor;
  testing::SessionService service;
  std::shared_ptr<webrtc::PeerConnectionFactory> factory;
  host::QtWebSocketSession hostSockets;
  host::SignalingSocket hostSocket{hostSockets};
  testing::HostDesktop desktop{executor, "dev.vesk.sim-pad-test"};
  std::shared_ptr<testing::ScriptedCaptureFactory> capture = std::make_shared<testing::ScriptedCaptureFactory>(executor);
  std::shared_ptr<host::P256SessionSigner> hostIdentity{host::P256SessionSigner::generate()};
  std::shared_ptr<host::FakeSessionCloud> cloud;
  std::vector<webrtc::PeerConnectionState> hostStates;
  std::shared_ptr<host::WebRTCHostSession> hostSession;
  runtime::Task<host::WebRTCHostSession::StartResult> starting;
  std::shared_ptr<SimPad> tablet;
};

TEST_F(SimPadRealStackTest, ConnectsDecodesVideoNegotiatesAndEndsOnBothSides) {
  startHost();

  SimPadOptions options = padOptions();
  options.withPixels = true;
  ASSERT_TRUE(startTablet(std::move(options)));

  ASSERT_TRUE(runEventsUntil([&] { return starting.done(); }, 15000));
  ASSERT_TRUE(starting.result().ok());

  EXPECT_TRUE(runEventsUntil([&] { return hostReached(webrtc::PeerConnectionState::connected); }, 15000))
      << "tablet: " << tablet->lastError();
  EXPECT_TRUE(tablet->offerVerified());
  EXPECT_TRUE(tablet->answerSent());
  EXPECT_EQ(tablet->refusedOffers(), 0);
  EXPECT_TRUE(inspect(hostSession).peerPublicKeyPinned());

  // Video: several decoded frames, with their pixels at the captured size.
  EXPECT_TRUE(runEventsUntil([&] { return tablet->decodedFrames() >= 5; }, 15000))
      << "decoded " << tablet->decodedFrames();
  ASSERT_TRUE(tablet->lastFrame().has_value());
  EXPECT_EQ(tablet->lastFrame()->width, 640);
  EXPECT_EQ(tablet->lastFrame()->height, 360);
  ASSERT_NE(tablet->lastFrame()->pixels, nullptr);
  EXPECT_EQ(tablet->lastFrame()->pixels->y.size(), 640u * 360u);
  // The picture survives capture, encoding, decoding and the PNG: grey with one white bar.
  QTemporaryDir folder;
  const QString png = folder.filePath("last-frame.png");
  ASSERT_TRUE(writeI420AsPNG(*tablet->lastFrame()->pixels, png));
  const QImage written(png);
  ASSERT_EQ(written.size(), QSize(640, 360));
  int whiteColumns = 0;
  for (int x = 0; x < written.width(); ++x) {
    if (qGray(written.pixel(x, 180)) > 230) ++whiteColumns;
  }
  EXPECT_GE(whiteColumns, 24);
  EXPECT_LE(whiteColumns, 40);

  std::optional<std::optional<std::uint64_t>> bytes;
  tablet->requestBytesReceived([&bytes](std::optional<std::uint64_t> received) { bytes = received; });
  ASSERT_TRUE(runEventsUntil([&] { return bytes.has_value(); }, 5000));
  ASSERT_TRUE(bytes->has_value());
  EXPECT_GT(**bytes, 0u);

  // Control: the tablet's capabilities are answered with the host's on "control-reliable".
  EXPECT_TRUE(tablet->capabilitiesSent());
  EXPECT_TRUE(runEventsUntil([&] { return tablet->firstReply(wire::Envelope::kCapabilities).has_value(); }, 10000));
  if (auto reply = tablet->firstReply(wire::Envelope::kCapabilities)) {
    EXPECT_EQ(reply->channel, "control-reliable");
    EXPECT_EQ(reply->envelope.capabilities().client_kind(), wire::CLIENT_KIND_HOST);
  }

  // Input: committed text reaches the host's injector and is receipted with its sequence.
  wire::VeskWire_KeyEvent key;
  key.set_committed_text("hi");
  ASSERT_TRUE(tablet->send(key));
  const std::uint64_t keySequence = tablet->lastSequence();
  EXPECT_TRUE(runEventsUntil(
      [&] {
        for (const auto& event : desktop.poster.events()) {
          if (event.text == u"hi") return true;
        }
        return false;
      },
      10000));
  EXPECT_TRUE(runEventsUntil(
      [&] {
        for (const auto& reply : tablet->replies()) {
          if (reply.envelope.payloadCase() == wire::Envelope::kInputReceipt &&
              reply.envelope.inputReceipt().input_sequence() == keySequence) {
            return true;
          }
        }
        return false;
      },
      10000));

  // The tablet's latency window timed the text's receipt.
  ASSERT_TRUE(tablet->inputLatency().has_value());
  EXPECT_GE(tablet->inputLatency()->sampleCount, 1);

  // A key the tablet holds is in its ledger until the tablet lets go of everything it holds.
  wire::VeskWire_KeyEvent down;
  down.set_hid_usage(0x04);
  down.set_is_down(true);
  ASSERT_TRUE(tablet->send(down));
  EXPECT_EQ(tablet->heldInputs().keys.size(), 1u);
  EXPECT_EQ(tablet->releaseHeldInputs(), 1u);
  EXPECT_TRUE(tablet->heldInputs().keys.empty());

  // The host stops sending video while the connection stays up: the tablet's liveness watchdog
  // notices, and with no frame decoded it asks for the media source to be restarted.
  EXPECT_EQ(tablet->livenessRecoveries(), 0);
  capture->setPaused(true);
  EXPECT_TRUE(runEventsUntil([&] { return tablet->livenessRecoveries() >= 1; }, 10000));
  EXPECT_EQ(tablet->lastLivenessRecovery(), media::VideoLivenessWatchdog::RecoveryAction::restartMediaSource);
  capture->setPaused(false);

  // The tablet ends the session: the host acknowledges, stops and reports closed; the tablet
  // closes its side on the acknowledgement.
  wire::VeskWire_SessionControl end;
  end.set_kind(wire::SESSION_CONTROL_KIND_END);
  end.set_reason("session_end");
  ASSERT_TRUE(tablet->send(end));
  EXPECT_TRUE(runEventsUntil([&] { return hostReached(webrtc::PeerConnectionState::closed); }, 10000));
  EXPECT_TRUE(runEventsUntil([&] { return tablet->stopped(); }, 10000));
  EXPECT_EQ(inspect(hostSession).connection(), nullptr);
  EXPECT_FALSE(inspect(hostSession).hasCapture());
  if (auto ack = tablet->firstReply(wire::Envelope::kSessionControl)) {
    EXPECT_EQ(ack->envelope.sessionControl().kind(), wire::SESSION_CONTROL_KIND_END);
    EXPECT_EQ(ack->envelope.sessionControl().reason(), "ack");
  } else {
    ADD_FAILURE() << "no end acknowledgement reached the tablet";
  }

  // A stop after the session ended finds nothing left to do.
  runtime::Task<void> stopping = hostSession->stop();
  stopping.start(executor);
  EXPECT_TRUE(runEventsUntil([&] { return stopping.done(); }, 5000));
  tablet.reset();
  hostSession.reset();
  runEventsUntil([] { return false; }, 200);
}

// An offer signed with a key other than the host's published one is never applied: the tablet
// answers nothing and no connection comes up.
TEST_F(SimPadRealStackTest, AnOfferThatDoesNotVerifyWithThePublishedKeyIsRefused) {
  startHost();

  SimPadOptions options = padOptions();
  options.hostPublicKey = host::P256SessionSigner::generate()->publicKeyJWK();
  ASSERT_TRUE(startTablet(std::move(options)));

  ASSERT_TRUE(runEventsUntil([&] { return tablet->refusedOffers() >= 1; }, 15000));
  runEventsUntil([] { return false; }, 300);
  EXPECT_FALSE(tablet->offerVerified());
  EXPECT_FALSE(tablet->answerSent());
  EXPECT_EQ(tablet->decodedFrames(), 0);
  EXPECT_FALSE(hostReached(webrtc::PeerConnectionState::connected));

  endSession();
}

// Tablets that trickle their candidates ahead of a slowly signed answer, or that end their
// candidates with an empty one, connect and stay connected; an "ice_restart" from the service
// brings a new signed offer that the tablet answers, and the session stays up.
TEST_F(SimPadRealStackTest, EarlyAndEndOfCandidatesConnectAndSurviveAnIceRestart) {
  const struct {
    const char* name;
    bool before;
    bool end;
  } cases[] = {{"candidates before the answer", true, false}, {"end of candidates", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startHost();

    SimPadOptions options = padOptions();
    options.candidatesBeforeAnswer = c.before;
    options.endOfCandidates = c.end;
    ASSERT_TRUE(startTablet(std::move(options)));

    ASSERT_TRUE(hostConnects());
    if (c.before) {
      EXPECT_GT(tablet->candidatesSentBeforeAnswer(), 0);
    }
    if (c.end) {
      EXPECT_TRUE(runEventsUntil([&] { return tablet->endOfCandidatesSent() > 0; }, 5000));
    }
    EXPECT_TRUE(runEventsUntil([&] { return tablet->decodedFrames() >= 3; }, 10000));

    // The offer says what the host does: video is sent only, as Constrained Baseline.
    const std::optional<webrtc::SessionDescription> offer = inspect(hostSession).connection()->localDescription();
    ASSERT_TRUE(offer.has_value());
    const std::string& sdp = offer->sdp;
    const std::size_t video = sdp.find("m=video");
    ASSERT_NE(video, std::string::npos);
    const std::size_t next = sdp.find("m=", video + 1);
    const std::string videoSection = sdp.substr(video, next == std::string::npos ? std::string::npos : next - video);
    EXPECT_NE(videoSection.find("a=sendonly"), std::string::npos);
    EXPECT_EQ(videoSection.find("a=sendrecv"), std::string::npos);
    EXPECT_NE(videoSection.find("profile-level-id=42"), std::string::npos);
    EXPECT_EQ(videoSection.find("profile-level-id=4d"), std::string::npos);
    EXPECT_EQ(videoSection.find("profile-level-id=64"), std::string::npos);

    // The service asks for an ICE restart: a new signed offer, a new answer, still connected.
    const int answers = tablet->answersSent();
    ASSERT_TRUE(service.signaling.injectText(kSession, Role::host, R"({"type":"ice_restart"})"));
    EXPECT_TRUE(runEventsUntil([&] { return tablet->answersSent() > answers; }, 10000));
    const int framesAfterRestart = tablet->decodedFrames();
    runEventsUntil([] { return false; }, 2500);
    EXPECT_EQ(tablet->refusedOffers(), 0);
    EXPECT_GT(tablet->decodedFrames(), framesAfterRestart);
    EXPECT_EQ(inspect(hostSession).connection()->connectionState(), webrtc::PeerConnectionState::connected);
    EXPECT_FALSE(hostReached(webrtc::PeerConnectionState::closed));
    EXPECT_FALSE(hostReached(webrtc::PeerConnectionState::failed));

    endSession();
  }
}

// A tablet that holds its signed answer back 2 s (as one whose signing is slow) reads signaling
// on meanwhile: the host's candidates, sent after its offer as they are gathered, reach it while
// it holds the answer, so its connectivity checks can start before the answer goes out.
// The level a tablet's decoder takes is what its answer names, and the host caps its video at
// 10 Mbit/s only for a level-3.1 answer: the stock decoder's level keeps the cap, a 5.2 decoder
// lifts it.
TEST_F(SimPadRealStackTest, TheTabletsDecodeLevelDecidesTheHostsCodecCap) {
  const struct {
    int levelIdc;
    const char* level;
    bool capped;
  } cases[] = {{0, "1f", true}, {52, "34", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    webrtc::LibWebRTCFactoryOptions padFactoryOptions;
    padFactoryOptions.executor = &executor;
    padFactoryOptions.allowLoopback = true;
    padFactoryOptions.h264DecodeLevelIdc = c.levelIdc;
    auto padFactory = webrtc::createLibWebRTCPeerConnectionFactory(padFactoryOptions);
    ASSERT_TRUE(padFactory.ok()) << padFactory.error().message;
    startHost();
    SimPadOptions options = padOptions();
    options.factory = padFactory.value();
    ASSERT_TRUE(startTablet(std::move(options)));
    ASSERT_TRUE(hostConnects());

    const std::vector<std::string> levels =
        host::negotiatedH264ProfileLevelIDs(inspect(hostSession).videoSender()->parameters());
    ASSERT_FALSE(levels.empty());
    for (const std::string& id : levels) EXPECT_EQ(id.substr(id.size() - 2), c.level) << id;
    media::VideoStreamPlan plan;
    plan.minimumBitrateBps = 2'000'000;
    plan.startingBitrateBps = 8'000'000;
    plan.maximumBitrateBps = 20'000'000;
    EXPECT_EQ(media::VideoEncoderBitrateBudget::resolve(plan, levels, std::nullopt).hasNegotiatedCodecLimit,
              c.capped);
    endSession();
  }
}

TEST_F(SimPadRealStackTest, HostCandidatesReachATabletThatHoldsItsAnswerBack) {
  startHost();

  SimPadOptions options = padOptions();
  options.answerHold = std::chrono::milliseconds(2000);
  ASSERT_TRUE(startTablet(std::move(options)));

  ASSERT_TRUE(runEventsUntil([&] { return starting.done(); }, 15000));
  ASSERT_TRUE(starting.result().ok());
  ASSERT_TRUE(runEventsUntil([&] { return tablet->connectedAtMicros() != 0; }, 15000))
      << "tablet: " << tablet->lastError();
  EXPECT_TRUE(tablet->offerVerified());
  EXPECT_EQ(tablet->answersSent(), 1);
  EXPECT_GE(tablet->remoteCandidatesBeforeAnswer(), 1);
  const double answerToConnectedMs =
      static_cast<double>(tablet->connectedAtMicros() - tablet->answerSentAtMicros()) / 1000.0;
  std::fprintf(stderr, "held_answer host_candidates_before_answer=%d answer_to_connected_ms=%.1f\n",
               tablet->remoteCandidatesBeforeAnswer(), answerToConnectedMs);
  // Nothing connects before the answer is out. Both peers share this process's main thread, so
  // the figure is for the log only; the end-to-end run over separate processes bounds it.
  EXPECT_GE(answerToConnectedMs, 0.0);

  // What the host sent went out in order: its offer first, then its candidates.
  std::vector<QString> sent;
  for (const auto& connection : service.signaling.connections()) {
    if (connection->role == Role::host) sent = connection->receivedTexts;
  }
  const auto firstOf = [&sent](const char* type) {
    const QString marker = QString("\"type\":\"%1\"").arg(type);
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (sent[i].contains(marker)) return static_cast<std::ptrdiff_t>(i);
    }
    return static_cast<std::ptrdiff_t>(-1);
  };
  ASSERT_GE(firstOf("offer"), 0);
  ASSERT_GE(firstOf("ice"), 0);
  EXPECT_LT(firstOf("offer"), firstOf("ice"));

  endSession();
}

// Drops every packet of the peer connections in this namespace while it is held (UDP, and TCP
// other than the service's port, since ICE falls back to TCP candidates): the tablet's network
// is cut, its signaling socket stays. Only ever used inside the test's own loopback-only
// namespace.
class NetworkCut {
 public:
  ~NetworkCut() { restore(); }
  static bool available() { return run("list tables"); }
  bool cut(quint16 servicePort) {
    const std::string port = std::to_string(servicePort);
    cut_ = run("add table inet vesk_cut") &&
           run("add chain inet vesk_cut input '{ type filter hook input priority 0; }'") &&
           run("add rule inet vesk_cut input meta l4proto udp drop") &&
           run("add rule inet vesk_cut input tcp dport != " + port + " tcp sport != " + port + " drop");
    return cut_;
  }
  void restore() {
    if (cut_) (void)run("delete table inet vesk_cut");
    cut_ = false;
  }

 private:
  static bool run(const std::string& arguments) {
    return std::system(("nft " + arguments + " >/dev/null 2>&1").c_str()) == 0;
  }
  bool cut_ = false;
};

// A TURN server on 127.0.0.1:3478 that this test starts and stops by its own process id.
class LoopbackTurnServer {
 public:
  static constexpr const char* kUser = "vesk";
  static constexpr const char* kPassword = "loopback-only";

  bool start(const std::string& logFile) {
    const std::string user = std::string("--user=") + kUser + ":" + kPassword;
    const std::string log = "--log-file=" + logFile;
    std::vector<std::string> args = {"turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                                     "--listening-port=3478", user, "--realm=vesk.local", "--lt-cred-mech",
                                     "--no-tls", "--no-dtls", "--allow-loopback-peers", "--no-cli",
                                     "--min-port=50000", "--max-port=50100", log, "--simple-log"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return posix_spawnp(&pid_, "turnserver", nullptr, nullptr, argv.data(), environ) == 0;
  }
  ~LoopbackTurnServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

// The tablet's network is cut once the session runs. Restored a few seconds after the host saw
// the connection go down, the host recovers it; never restored, the host stops the session at
// the latest 20 s after the connection first went down and reports it closed.
TEST_F(SimPadRealStackTest, NetworkCutRecoversWhenRestoredAndStopsWithin20SecondsOtherwise) {
  if (!webrtc::testing::onlyLoopbackPresent()) GTEST_SKIP() << "needs its own loopback-only namespace";
  if (!NetworkCut::available()) GTEST_SKIP() << "nft cannot change this namespace's rules";
  for (const bool restored : {false, true}) {
    SCOPED_TRACE(restored ? "restored" : "never restored");
    startHost();
    SimPadOptions options = padOptions();
    ASSERT_TRUE(startTablet(std::move(options)));
    ASSERT_TRUE(hostConnects());
    ASSERT_TRUE(runEventsUntil([&] { return tablet->decodedFrames() >= 3; }, 10000));

    NetworkCut cut;
    ASSERT_TRUE(cut.cut(service.server.port()));
    const auto down = [&] {
      return hostReached(webrtc::PeerConnectionState::disconnected) || hostReached(webrtc::PeerConnectionState::failed);
    };
    ASSERT_TRUE(runEventsUntil(down, 15000));
    const auto wentDown = std::chrono::steady_clock::now();
    const std::size_t statesAtDown = hostStates.size();
    if (restored) {
      runEventsUntil([] { return false; }, 3000);
      cut.restore();
      EXPECT_TRUE(runEventsUntil(
          [&] {
            return std::find(hostStates.begin() + static_cast<std::ptrdiff_t>(statesAtDown), hostStates.end(),
                             webrtc::PeerConnectionState::connected) != hostStates.end();
          },
          15000));
      const int frames = tablet->decodedFrames();
      EXPECT_TRUE(runEventsUntil([&] { return tablet->decodedFrames() > frames + 3; }, 10000));
      EXPECT_FALSE(hostReached(webrtc::PeerConnectionState::closed));
      EXPECT_NE(inspect(hostSession).connection(), nullptr);
    } else {
      EXPECT_TRUE(runEventsUntil([&] { return hostReached(webrtc::PeerConnectionState::closed); }, 30000));
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - wentDown).count();
      // Whatever ends it first (the recovery controller giving up, which closes the connection
      // and with it the control channels, or the 20 s deadline), it ends within the deadline.
      std::fprintf(stderr, "network_cut_closed_after_seconds=%.1f\n", seconds);
      EXPECT_LE(seconds, 21.5);
      // The closed connection ends the session; its teardown (capture, channels) runs on after
      // the state change and lets go of the connection last.
      EXPECT_TRUE(runEventsUntil([&] { return inspect(hostSession).connection() == nullptr; }, 5000));
      cut.restore();
    }

    endSession();
  }
}

// With a TURN server on loopback and a tablet that only gathers relay candidates, the route the
// statistics find is reported to the service once as "turn".
TEST_F(SimPadRealStackTest, RelayOnlyTabletIsReportedOnRouteTurn) {
  if (!webrtc::testing::onlyLoopbackPresent()) GTEST_SKIP() << "needs its own loopback-only namespace";
  if (std::system("command -v turnserver >/dev/null 2>&1") != 0) GTEST_SKIP() << "turnserver is not installed";
  QTemporaryDir folder;
  LoopbackTurnServer turn;
  ASSERT_TRUE(turn.start(folder.filePath("turn.log").toStdString()));
  runEventsUntil([] { return false; }, 1000);
  const webrtc::IceServer server{{"turn:127.0.0.1:3478?transport=udp"}, LoopbackTurnServer::kUser,
                                 LoopbackTurnServer::kPassword};

  startHost([&](host::SessionStartRequest& request) { request.iceServers = {server}; });
  SimPadOptions options = padOptions();
  options.iceServers = {server};
  options.relayOnly = true;
  ASSERT_TRUE(startTablet(std::move(options)));
  ASSERT_TRUE(hostConnects(20000));
  ASSERT_TRUE(runEventsUntil([&] { return !cloud->telemetry().empty(); }, 10000));
  EXPECT_EQ(cloud->telemetry()[0].name, "connection_route_selected");
  EXPECT_EQ(cloud->telemetry()[0].route, "turn");
  EXPECT_EQ(inspect(hostSession).lastReportedRoute(), webrtc::WebRTCSessionStats::Route::turn);

  endSession();
}

}  // namespace
}  // namespace vesk::simpad
