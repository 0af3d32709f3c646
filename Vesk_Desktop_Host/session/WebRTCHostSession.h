#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/session/SessionConnectionHealth.h"
#include "Vesk_Desktop_Host/session/SessionQualityAdaptation.h"
#include "Vesk_Desktop_Host/session/SessionStatistics.h"
#include "Vesk_Desktop_Host/session/SessionVideoProfile.h"
#include "Vesk_Desktop_Host/session/SessionVideoStream.h"
#include "Vesk_Desktop_Host/session/WebRTCHostSessionDependencies.h"
#include "core/runtime/Logger.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "core/session/signaling/P256PublicJWK.h"
#include "platform/webrtc/PeerConnection.h"
#include "platform/webrtc/PeerConnectionObserver.h"
#include "platform/webrtc/WebRTCSessionStats.h"

namespace vesk::host {

// The one object that runs WebRTC sessions with the tablet. Built once and reused: `start` sets
// up a peer connection with the video track, the send-only Opus transceiver and the two control
// channels, starts the capture and the signaling exchange; `stop` tears it all down again.
//
// Start and stop never interleave: every start and stop advances the operation generation, a
// start that finds it moved after any of its waits gives up (its partial work is torn down by
// whoever moved it), a stop cancels any start queued or in flight and waits for it and for an
// in-flight stop, and a start waits for an in-flight stop. Tasks that outlive their session (a retired receive loop, recovery or TURN
// refresh) check cancellation and the stop guard after every wait and end without acting.
//
// Thread: main thread only (the executor of the dependencies); the WebRTC stack's events arrive
// there already. Made with `make`, held by a shared_ptr. Hooks hold it weakly; its tasks are
// owned by it and hold no reference, so dropping the last reference ends everything.
class WebRTCHostSession final : public platform::webrtc::PeerConnectionObserver,
                                public std::enable_shared_from_this<WebRTCHostSession>,
                                private SessionQualityAdaptation::Host,
                                private SessionVideoProfile::Host,
                                private SessionConnectionHealth::Host,
                                private SessionStatistics::Host,
                                private SessionVideoStream::Host {
 public:
  using StartResult = runtime::Result<void, SessionStartFailure>;
  using ConnectionStateHook = std::function<void(platform::webrtc::PeerConnectionState)>;
  using CompatibilityHook = std::function<void(wire::VeskPeerReleaseDecision)>;

  static constexpr std::chrono::microseconds kSessionEndDelay{250'000};
  static constexpr std::chrono::microseconds kSignalingRetryDelay{500'000};
  static constexpr std::chrono::microseconds kStatsInterval = SessionStatistics::kStatsInterval;
  static constexpr std::size_t kMaxHeldRemoteCandidates = 64;
  // How often a starting system-audio capture is asked whether audio arrives.
  static constexpr std::chrono::microseconds kPrivateAudioPollInterval{250'000};
  // The system audio's send limit, written to the audio sender at every switch.
  static constexpr std::int64_t kSystemAudioMaxBitrateBps = 96'000;
  // How often the session fetches its runtime configuration, first one period after the start.
  static constexpr std::chrono::microseconds kRuntimeConfigurationRefreshInterval =
      SessionQualityAdaptation::kRuntimeConfigurationRefreshInterval;
  static constexpr std::int64_t kRetinaFlowMaximumTotalBitrateBps =
      SessionQualityAdaptation::kRetinaFlowMaximumTotalBitrateBps;

  static std::shared_ptr<WebRTCHostSession> make(WebRTCHostSessionDependencies dependencies);
  ~WebRTCHostSession() override;
  WebRTCHostSession(const WebRTCHostSession&) = delete;
  WebRTCHostSession& operator=(const WebRTCHostSession&) = delete;

  // Set by the owner before `start`; called on the main thread.
  ConnectionStateHook onConnectionState;
  CompatibilityHook onCompatibilityIssue;

  runtime::Task<StartResult> start(SessionStartRequest request);
  // Ends the running session and returns once everything is torn down; a stop while a start or
  // stop is in flight waits for it. Returns at once when nothing runs. Never fails.
  runtime::Task<void> stop();

  // Switches system audio; while stopping it can only be switched off.
  void setSystemAudioEnabled(bool enabled);
  // Creates, signs and sends one offer.
  runtime::Task<SignalingStep<void>> sendOffer() override;
  // Replaces the pending TURN refresh with one `delaySeconds` from now.
  void scheduleTURNRefresh(double delaySeconds);
  // Starts recovery for `transition` unless stopping.
  void requestConnectionRecovery(session::NetworkTransition transition);
  // Restarts the capture, at most twice and 300 ms apart, then restarts ICE with a new offer.
  // Dropped, without a record, while stopping, without a capture or while a recovery runs.
  void requestMediaRecovery(std::string reason, std::optional<std::string> domain, std::int64_t code) override;
  // The tablet's video-profile request: fits the display when asked, plans the stream for the
  // profile, reconfigures the capture and the video sender. Every failure is an answer ("rejected"
  // or "fallback"); the control receiver's hook for the request.
  runtime::Task<wire::VeskWire_AppliedVideoProfile> applyVideoProfileIntent(
      wire::VeskWire_VideoProfileIntent request, std::optional<media::VideoViewport> viewport,
      std::optional<media::VideoReceiverLimits> limits);
  // A "rejected" answer to `request`, with the stock plan's numbers.
  static wire::VeskWire_AppliedVideoProfile makeAppliedVideoProfile(const wire::VeskWire_VideoProfileIntent& request,
                                                                    const std::string& reason);

  // Main thread. Whether a stop is in flight.
  bool isStopping() const { return isStopping_; }

  // --- PeerConnectionObserver (delivered on the main thread) ---
  void onConnectionChange(platform::webrtc::PeerConnectionID id, platform::webrtc::PeerConnectionState state) override;
  void onIceCandidate(platform::webrtc::PeerConnectionID id, const platform::webrtc::IceCandidate& candidate) override;
  void onIceConnectionChange(platform::webrtc::PeerConnectionID id, platform::webrtc::IceConnectionState state) override;

 private:
  // Tests read the session's state through it.
  friend class WebRTCHostSessionInspection;

  explicit WebRTCHostSession(WebRTCHostSessionDependencies dependencies);
  void installHooks();

  // Start and stop (WebRTCHostSessionStart.cpp, WebRTCHostSessionStop.cpp).
  runtime::Task<void> runStart(SessionStartRequest request, std::uint64_t generation,
                               std::shared_ptr<std::optional<StartResult>> outcome);
  // The start's steps: the previous session's display sizing given back and the quality
  // adaptation cleared (stops early once `generation` is not the start's any more); the request's
  // session taken up by every part; the capture made and started, held in `capture_` while it
  // starts; and, once it runs, the observers, the detail plane, signaling, relay refresh, path
  // watching and the connection timeout.
  runtime::Task<void> clearForSession(std::uint64_t generation);
  void takeUpRequest(const SessionStartRequest& request);
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> startCapture(SessionDisplay display,
                                                                          media::VideoStreamPlan plan);
  void beginSessionServices(const SessionStartRequest& request,
                            const std::shared_ptr<platform::webrtc::PeerConnection>& connection);
  std::shared_ptr<platform::webrtc::PeerConnection> makePeerConnection(
      const std::vector<platform::webrtc::IceServer>& iceServers, const media::VideoStreamPlan& plan);
  runtime::Task<void> runStop(runtime::Task<void> previousStop, runtime::Task<void> overtakenStart);
  // The teardown itself, in its fixed order.
  runtime::Task<void> teardown();
  bool startInFlight() const { return startTask_.valid() && !startTask_.done(); }
  bool stopInFlight() const { return stopTask_.valid() && !stopTask_.done(); }
  void handleControlTransportTerminal(std::string label);
  runtime::Task<void> stopAndReportClosed(bool skipWhenStopping);
  // Stops the session that was running when the tablet ended it (`generation`), 0.25 s later;
  // a session started since then is not that session and is left alone.
  runtime::Task<void> runReceiverSessionEnd(std::uint64_t generation);
  void reportClosed();

  // Signaling (WebRTCHostSessionSignaling.cpp).
  runtime::Task<void> runSignalingLoop();
  // Handles one event; true when the loop should go on.
  runtime::Task<SignalingStep<bool>> handleSignalingEvent(SignalingEvent event);
  runtime::Task<SignalingStep<void>> acceptAnswer(session::SignedSessionDescription answer);
  void applySenderLimitsAfterAnswer(const std::shared_ptr<platform::webrtc::PeerConnection>& answered);
  void holdRemoteCandidate(platform::webrtc::IceCandidate candidate);
  // Adds the candidates held for the answer just set; a refused one is logged and skipped.
  runtime::Task<void> addHeldRemoteCandidates(std::shared_ptr<platform::webrtc::PeerConnection> connection);
  runtime::Task<void> handleSignalingFailure(SignalingStepFailure failure);
  runtime::Task<void> sendLocalCandidate(std::shared_ptr<platform::webrtc::PeerConnection> from,
                                         SignalingICECandidate candidate);

  // What connection health asks of the session (WebRTCHostSessionRecovery.cpp).
  std::optional<runtime::Uuid> sessionID() const override { return sessionID_; }
  void endSignalingLoop() override;
  void connectSignaling(platform::http::HttpRequest request) override;
  void reportSessionHealth(media::FusionSessionHealth health) override { quality_.reportSessionHealth(health); }
  void connectionRecoveryRequested() override;
  void startStatistics() override { statistics_.start(); }
  void stopStatistics() override;
  void releaseAllInputs() override;
  void sendKeyFrameNow() override;
  runtime::Task<void> closeSession() override { return stopAndReportClosed(false); }
  void retireTask(runtime::Task<void>& task) override { retire(task); }
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> restartCapture() override {
    return videoProfile_.restartCapture();
  }
  SessionVideoStream& videoStream() override { return videoStream_; }

  // The statistics' side of the session (WebRTCHostSessionStats.cpp).
  void repeatLastFrame() override;
  void routeConnected(session::ConnectionRoute route) override;
  void spawnStatisticsTask(runtime::Task<void> task) override;

  // Video-profile requests and display following (`videoProfile_`; the session's side of its
  // interface in WebRTCHostSessionVideoProfile.cpp).
  static runtime::Task<wire::VeskWire_AppliedVideoProfile> answerVideoProfileIntent(
      std::weak_ptr<WebRTCHostSession> weak, wire::VeskWire_VideoProfileIntent request,
      std::optional<media::VideoViewport> viewport, std::optional<media::VideoReceiverLimits> limits);
  using PointerMapping = SessionVideoProfile::PointerMapping;
  // What the video profile asks of the session.
  std::uint64_t sessionGeneration() const override;
  void mapPointerOnto(const media::DisplayGeometry& frame) override;
  runtime::Task<void> drainPendingReconfiguration() override;
  runtime::Task<void> deactivateRetinaFlowMedia() override;
  void resumeQualityReconfiguration() override;
  void applyRetinaFlowMediaMode(const media::VideoStreamPlan& plan) override;
  void resetStatisticsIntervals() override;

  // System audio (WebRTCHostSession.cpp).
  void applySystemAudioState(media::SystemAudioCaptureLifecycle::State state);
  // Follows a starting capture every 0.25 s until it forwards or fails; ends when cancelled.
  runtime::Task<void> runPrivateAudioStartupPoll();
  void handleCapabilities(wire::VeskCapabilities capabilities);

  // What the quality adaptation asks of the session (SessionQualityAdaptation::Host).
  bool sessionStopping() const override { return isStopping_; }
  bool videoProfileChanging() const override { return videoProfile_.transitionInProgress(); }
  CaptureBridge* sessionCapture() const override { return capture_.get(); }
  platform::webrtc::RtpSender* sessionVideoSender() const override { return videoSender_.get(); }
  const std::shared_ptr<platform::webrtc::PeerConnection>& sessionConnection() const override { return connection_; }
  std::shared_ptr<SessionCloud> sessionCloud() const override { return api_; }
  SessionControlReceiver& sessionReceiver() const override { return *receiver_; }
  std::weak_ptr<void> sessionLifetime() override { return weak_from_this(); }
  // An input receipt went back: its processing time is the soak run's input round trip.
  void noteInputReceipt(std::uint64_t hostProcessingMicros);
  // The run observer (WebRTCHostSessionRunObservation.cpp); every step does nothing without one.
  // Makes the observer of the session that starts and tells it the attempt started.
  void beginRunObservation();
  void observeAttemptFailed();
  void observeRunSample(const platform::webrtc::WebRTCSessionStats& sample);
  void onRecoveryRequested();
  void observeStopStarted();
  // Tells the observer the session stopped and drops it.
  void endRunObservation();
  std::uint64_t uptimeMicros() const;

  // Tasks.
  // Starts `task` as one the session owns until it ends.
  void spawn(runtime::Task<void> task);
  // Cancels a task and lets it run to its end (its waits end early) instead of freeing it at
  // once, so that whatever it does after a stop it awaits still happens.
  void retire(runtime::Task<void>& task);

  runtime::Executor& executor_;
  runtime::Logger logger_{"RetinaFlow"};
  SessionStatistics statistics_{executor_, *this};
  // The video stream's owner: the capture's plan and the sender's settings change only there.
  SessionVideoStream videoStream_{*this};
  std::shared_ptr<platform::webrtc::PeerConnectionFactory> factory_;
  std::shared_ptr<platform::webrtc::VideoSource> videoSource_;
  std::shared_ptr<platform::webrtc::MediaTrack> videoTrack_;
  SystemAudioCaptureSwitch systemAudioCaptureSwitch_;
  media::SystemAudioCaptureLifecycle systemAudioLifecycle_;
  std::shared_ptr<platform::webrtc::MediaTrack> systemAudioTrack_;
  std::shared_ptr<platform::webrtc::RtpSender> systemAudioSender_;
  runtime::Task<void> privateAudioStartupTask_;
  std::shared_ptr<platform::webrtc::DataChannel> fastChannel_;
  std::shared_ptr<platform::webrtc::DataChannel> reliableChannel_;
  std::shared_ptr<platform::webrtc::PeerConnection> connection_;
  std::unique_ptr<CaptureBridge> capture_;
  std::shared_ptr<SessionDisplaySizing> displaySizing_;
  // The display shown, the tablet's video-profile requests and the following of display changes.
  SessionVideoProfile videoProfile_;
  std::shared_ptr<platform::webrtc::RtpSender> videoSender_;
  std::shared_ptr<SessionControlReceiver> receiver_;
  std::shared_ptr<SignalingChannel> signaling_;
  runtime::Task<void> signalingTask_;
  std::optional<runtime::Uuid> sessionID_;
  std::shared_ptr<SessionSigner> identity_;
  std::optional<session::P256PublicJWK> peerPublicKey_;
  // Set once an answer verified with `peerPublicKey_`: the key may not change for the session.
  bool peerPublicKeyPinned_ = false;
  // An offer of ours is set locally and its answer has not been set yet.
  bool awaitingAnswer_ = false;
  // The tablet's candidates that arrived before the answer they belong to.
  std::vector<platform::webrtc::IceCandidate> heldRemoteCandidates_;
  std::shared_ptr<SessionCloud> api_;
  std::optional<platform::http::HttpRequest> signalingRequest_;
  std::shared_ptr<SessionPathObserver> pathObserver_;
  std::shared_ptr<SessionCursorObserver> cursorObserver_;
  std::shared_ptr<CaptureBridgeFactory> captureFactory_;
  std::shared_ptr<const session::SignalingCrypto> crypto_;
  const HostReleasePolicy release_;
  // The runtime configuration, RetinaFlow, adaptive fusion and the detail plane.
  SessionQualityAdaptation quality_;
  SessionConnectionHealth connectionHealth_;
  bool isStopping_ = false;

  SessionRunObserverFactory runObserverFactory_;
  std::shared_ptr<SessionRunObserver> runObserver_;

  // Start and stop ordering.
  std::uint64_t operationGeneration_ = 0;
  // Something of a session may exist: set when a start begins, cleared when a teardown ends.
  bool needsTeardown_ = false;
  runtime::Task<void> startTask_;
  runtime::Task<void> stopTask_;
  std::vector<runtime::Task<void>> detached_;
  runtime::ThreadChecker thread_;
};

}  // namespace vesk::host
