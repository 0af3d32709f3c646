/*
 * Gives session tests a complete WebRTCHostSession whose network, capture, display and cloud
 * collaborators are fakes, while signing and hashing use real crypto. Work runs on one manual
 * executor, so nothing proceeds until a test drives it through run(), a push helper or the
 * executor itself. A test usually starts the session, feeds signaling events through the push
 * helpers, and then inspects the fakes, the reported states or the logs. Most fakes record into
 * the factory's call log, which lets a test compare the order of calls across collaborators.
 * Members are declared in dependency order, with the session last.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/session/P256SessionSigner.h"
#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"
#include "Vesk_Desktop_Host/session/fake/FakeSessionCollaborators.h"
#include "Vesk_Desktop_Host/session/fake/FakeSignalingChannel.h"
#include "core/runtime/Logger.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ManualSerialQueue.h"
#include "core/runtime/tests/RunToEnd.h"
#include "core/session/signaling/SignalingIntegrity.h"
#include "platform/crypto/OpenSslSignalingCrypto.h"
#include "platform/webrtc/fake/FakePeerConnectionFactory.h"

namespace vesk::host::testing {

using platform::webrtc::FakePeerConnection;
using platform::webrtc::PeerConnectionState;

// Must stay a parsable UUID: sessionID dereferences the parse result while the fixture is being
// built, and request() puts the same text into the URL.
inline constexpr const char* kSessionText = "6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B";

// The one picture a still screen gives (2 x 2, black), pushed to `source`.
inline void pushStillPicture(platform::webrtc::VideoSource& source) {
  // Static because the frame view holds only a pointer to these 16 zero bytes, so they stay valid
  // even after this function returns.
  static const std::uint8_t pixels[2 * 2 * 4] = {};
  platform::webrtc::VideoFrameView picture;
  picture.width = picture.height = 2;
  picture.planes[0] = pixels;
  // Bytes per row: 2 pixels of 4 bytes each. It has to change together with the width.
  picture.strides[0] = 8;
  source.pushFrame(picture);
}

// An answer SDP with the fingerprint in the letter case the test chooses.
inline std::string answerSDP(const std::string& fingerprint =
                                 "12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0") {
  // The fingerprint goes in unchanged, so its letter case reaches whatever reads the SDP,
  // including signedAnswer. The default has 32 hex pairs, the length of a SHA-256 digest.
  return "v=0\r\no=- 7 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=fingerprint:sha-256 " + fingerprint +
         "\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\n";
}

// The session on the fake stack and fake collaborators, all on one manual executor.
class SessionTest : public ::testing::Test {
 public:
  // Member initializers have already run here, so every fake exists before the session receives
  // it. A test that needs other dependencies assigns a new makeSession result to session.
  SessionTest() { session = makeSession(); }

  // A session on the fixture's collaborators; `adjust` changes its dependencies first.
  std::shared_ptr<WebRTCHostSession> makeSession(
      const std::function<void(WebRTCHostSessionDependencies&)>& adjust = nullptr) {
    WebRTCHostSessionDependencies dependencies;
    dependencies.executor = &executor;
    dependencies.factory = factory;
    dependencies.signaling = signaling;
    dependencies.receiver = receiver;
    dependencies.captureFactory = capture;
    dependencies.displaySizing = displaySizing;
    dependencies.displays = displays;
    dependencies.pathObserver = pathObserver;
    dependencies.cursorObserver = cursorObserver;
    dependencies.wakeObserver = wakeObserver;
    dependencies.crypto = crypto;
    auto audio = std::make_unique<FakeSystemAudioCapture>();
    // Taken before the move, since ownership passes to the dependencies. Each makeSession call
    // redirects this pointer to its own capture, so it must not be used once that capture's owner
    // is gone.
    audioCapture = audio.get();
    dependencies.systemAudioCapture = std::move(audio);
    dependencies.systemAudioCaptureSwitch = [this](bool on) { deviceCaptureSwitches.push_back(on); };
    dependencies.retinaFlowQueue = &retinaFlowQueue;
    dependencies.uptimeClock = &executor.clock();
    // Looks at the fixture's member on each call, so a test can set runObserverFactory after the
    // session was made. While it is empty, the result is null.
    dependencies.runObserverFactory = [this]() -> std::shared_ptr<SessionRunObserver> {
      return runObserverFactory ? runObserverFactory() : nullptr;
    };
    // Runs after all defaults are set, so it can replace any of them, and before the dependencies
    // are moved away.
    if (adjust) adjust(dependencies);
    auto made = WebRTCHostSession::make(std::move(dependencies));
    // Every session made here appends to the same list. The callback captures the fixture, so it
    // must not fire after the fixture is destroyed.
    made->onConnectionState = [this](PeerConnectionState state) { reported.push_back(state); };
    return made;
  }

  SessionStartRequest request() const {
    SessionStartRequest r;
    r.sessionID = sessionID;
    // The pixel size is left empty; only the pointer frame says 1920 x 1080.
    r.display = SessionDisplay{7, std::nullopt, std::nullopt, {0, 0, 1920, 1080}};
    r.iceServers = {platform::webrtc::IceServer{{"stun:127.0.0.1:3478"}, std::nullopt, std::nullopt}};
    r.signalingRequest.url = "ws://127.0.0.1:8443/v1/sessions/" + std::string(kSessionText) + "/ws";
    r.identity = hostKey;
    r.api = cloud;
    r.features = media::FusionFeatures::fastLane;
    r.minimumPadBuild = 40;
    return r;
  }

  // Runs a task to its end on virtual time (without moving the clock).
  template <class T>
  T run(runtime::Task<T> task) {
    return runtime::testing::runToEnd(executor, std::move(task));
  }

  WebRTCHostSession::StartResult startSession() { return run(session->start(request())); }

  std::shared_ptr<FakePeerConnection> peer() const { return factory->lastPeerConnection(); }

  SignalingReady ready(const session::P256PublicJWK& key, std::optional<bool> peerConnected = std::nullopt) const {
    return SignalingReady{"signaling_ready", "ipad", peerConnected, key};
  }
  void pushReady(const session::P256PublicJWK& key, std::optional<bool> peerConnected = std::nullopt) {
    signaling->pushEvent(SignalingEvent::ready(ready(key, peerConnected)));
    // Handles the event before returning, so a test can check its effects on the next line.
    executor.runUntilIdle();
  }

  // An answer signed by `signer` over the claimed items, as the tablet would send it.
  session::SignedSessionDescription signedAnswer(const SessionSigner& signer, const std::string& sessionText,
                                                 const std::string& sdp, std::optional<std::string> claimedFingerprint =
                                                                             std::nullopt) const {
    // Always computed from the SDP itself, so the hash in the answer matches its text unless a
    // test edits the result afterwards.
    const std::string hash = session::SignalingIntegrity::sdpHash(*crypto, sdp);
    // A claimed fingerprint replaces the one in the SDP and is also what gets signed. The
    // signature then matches the claim while the SDP disagrees, which isolates the fingerprint
    // comparison. An SDP without a fingerprint gives an empty string.
    const std::string fingerprint =
        claimedFingerprint.value_or(session::SignalingIntegrity::dtlsFingerprint(sdp).value_or(""));
    // Text that is not a UUID is signed under the fixture's sessionID, while the description still
    // carries the text as given.
    const auto id = runtime::Uuid::parse(sessionText).value_or(sessionID);
    auto signature = signer.signChallenge(id, hash, fingerprint);
    // A failed signing shows up as an empty signature, not as a test failure here.
    return session::SignedSessionDescription{"answer", sessionText, sdp, hash, fingerprint, signature.valueOr("")};
  }
  void pushAnswer(session::SignedSessionDescription answer) {
    signaling->pushEvent(SignalingEvent::description(std::move(answer)));
    executor.runUntilIdle();
  }

  std::vector<std::string> logSince(std::size_t index) const {
    auto entries = factory->log()->entries();
    // The index is clamped to the log's size: with 5 entries, index 3 returns the last 2, and
    // index 9 becomes 5 and returns nothing.
    return {entries.begin() + static_cast<std::ptrdiff_t>(std::min(index, entries.size())), entries.end()};
  }

  // Declared first because the queue and the factory are built from it, and so destroyed after
  // everything that refers to it.
  runtime::ManualExecutor executor;
  runtime::ManualSerialQueue retinaFlowQueue{executor, "com.quintarvel907.vesk.host.retina-flow"};
  std::shared_ptr<platform::webrtc::FakePeerConnectionFactory> factory =
      std::make_shared<platform::webrtc::FakePeerConnectionFactory>(executor);
  // The factory's own log, shared with the fakes below that take it. It must follow factory and
  // precede them.
  std::shared_ptr<platform::webrtc::FakeCallLog> log = factory->log();
  std::shared_ptr<FakeSignalingChannel> signaling = std::make_shared<FakeSignalingChannel>(log);
  std::shared_ptr<FakeControlReceiver> receiver = std::make_shared<FakeControlReceiver>(log);
  std::shared_ptr<FakeCaptureBridgeFactory> capture = std::make_shared<FakeCaptureBridgeFactory>(log);
  std::shared_ptr<FakeDisplaySizing> displaySizing = std::make_shared<FakeDisplaySizing>(log);
  std::shared_ptr<FakeSessionDisplays> displays = std::make_shared<FakeSessionDisplays>(log);
  std::shared_ptr<FakePathObserver> pathObserver = std::make_shared<FakePathObserver>(log);
  std::shared_ptr<FakeCursorObserver> cursorObserver = std::make_shared<FakeCursorObserver>(log);
  std::shared_ptr<FakeWakeObserver> wakeObserver = std::make_shared<FakeWakeObserver>();
  std::shared_ptr<FakeSessionCloud> cloud = std::make_shared<FakeSessionCloud>(log);
  std::shared_ptr<platform::crypto::OpenSslSignalingCrypto> crypto =
      std::make_shared<platform::crypto::OpenSslSignalingCrypto>();
  std::shared_ptr<P256SessionSigner> hostKey{P256SessionSigner::generate()};
  std::shared_ptr<P256SessionSigner> padKey{P256SessionSigner::generate()};
  std::shared_ptr<runtime::TestLogSink> logSink = std::make_shared<runtime::TestLogSink>();
  // Placed before session so that it is still in force while the fixture lets the session go.
  runtime::ScopedLogSink scopedSink{logSink};
  FakeSystemAudioCapture* audioCapture = nullptr;
  std::vector<bool> deviceCaptureSwitches;
  std::vector<PeerConnectionState> reported;
  // The run observer each start makes; none by default, as in the product.
  SessionRunObserverFactory runObserverFactory;
  runtime::Uuid sessionID = *runtime::Uuid::parse(kSessionText);
  // Declared last so that it is released first, while the executor and queue it was given as raw
  // pointers still exist.
  std::shared_ptr<WebRTCHostSession> session;
};

}  // namespace vesk::host::testing
