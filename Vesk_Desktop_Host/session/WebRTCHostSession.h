#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/capture/AdaptiveFusionHostCoordinator.h"
#include "Vesk_Desktop_Host/capture/DetailFusionHostSessionCoordinator.h"
#include "Vesk_Desktop_Host/capture/RetinaFlowHostCoordinator.h"
#include "Vesk_Desktop_Host/session/CaptureBridge.h"
#include "Vesk_Desktop_Host/session/SessionCloud.h"
#include "Vesk_Desktop_Host/session/SessionControlReceiver.h"
#include "Vesk_Desktop_Host/session/SessionCursorObserver.h"
#include "Vesk_Desktop_Host/session/SessionDisplaySizing.h"
#include "Vesk_Desktop_Host/session/SessionDisplays.h"
#include "Vesk_Desktop_Host/session/SessionPathObserver.h"
#include "Vesk_Desktop_Host/session/SessionRunObserver.h"
#include "Vesk_Desktop_Host/session/SessionSigner.h"
#include "Vesk_Desktop_Host/session/SessionWakeObserver.h"
#include "Vesk_Desktop_Host/session/SessionStatistics.h"
#include "Vesk_Desktop_Host/session/SignalingChannel.h"
#include "core/media/live/FusionFeatures.h"
#include "core/media/live/HostReleasePolicy.h"
#include "core/media/live/FusionRetinaFlowMode.h"
#include "core/media/quality/RetinaFlowApplyAuthority.h"
#include "core/media/quality/RetinaFlowApplyAuthorityGate.h"
#include "core/media/quality/RetinaFlowApplyAuthorityReason.h"
#include "core/media/quality/RetinaFlowOwnCeiling.h"
#include "core/media/live/SystemAudioCaptureLifecycle.h"
#include "core/media/live/VideoPixelSize.h"
#include "core/media/live/VideoStreamPlan.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Logger.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "core/runtime/Uuid.h"
#include "core/session/connection/ConnectionRecoveryController.h"
#include "core/session/connection/NetworkTransition.h"
#include "core/session/signaling/P256PublicJWK.h"
#include "core/session/signaling/SignalingCrypto.h"
#include "platform/http/HttpRequest.h"
#include "platform/thermal/ThermalStateMonitor.h"
#include "platform/webrtc/PeerConnection.h"
#include "platform/webrtc/PeerConnectionFactory.h"
#include "platform/webrtc/PeerConnectionObserver.h"
#include "platform/webrtc/WebRTCSessionStats.h"

namespace vesk::host {

// Switches the audio device's capture on and off; the system-audio device in the product.
using SystemAudioCaptureSwitch = std::function<void(bool enabled)>;

// Everything the session is built on. Every collaborator is made once and serves every session.
struct WebRTCHostSessionDependencies {
  // The main thread's executor: every operation, hook and task of the session runs on it. It
  // outlives the session.
  runtime::Executor* executor = nullptr;
  std::shared_ptr<platform::webrtc::PeerConnectionFactory> factory;
  std::shared_ptr<SignalingChannel> signaling;
  std::shared_ptr<SessionControlReceiver> receiver;
  std::shared_ptr<CaptureBridgeFactory> captureFactory;
  std::shared_ptr<SessionDisplaySizing> displaySizing;
  // The shareable displays, read again after display sizing changed a mode.
  std::shared_ptr<SessionDisplays> displays;
  std::shared_ptr<SessionPathObserver> pathObserver;
  // Runs while a session has negotiated cursor shapes; none sends no cursor shapes.
  std::shared_ptr<SessionCursorObserver> cursorObserver;
  // Checks the tablet's signed answers.
  std::shared_ptr<const session::SignalingCrypto> crypto;
  // The system-audio capture backend that the lifecycle drives.
  std::unique_ptr<media::SystemAudioCapturing> systemAudioCapture;
  // The audio device's capture switch; none leaves the device alone.
  SystemAudioCaptureSwitch systemAudioCaptureSwitch;
  // Where the detail plane cuts and compresses its tiles (the main executor when none), and its
  // LZFSE codec; both outlive the session.
  runtime::Executor* utilityExecutor = nullptr;
  const media::LZFSEBackend* detailCompression = nullptr;
  // The RetinaFlow coordinator's queue (none: a queue of its own) and the uptime clock that
  // stamps its timers and reports (none: the process's uptime); both outlive the session.
  runtime::SerialQueue* retinaFlowQueue = nullptr;
  const runtime::Clock* uptimeClock = nullptr;
  // The machine's thermal state and its changes, for adaptive fusion, the detail plane and soak
  // runs; none: nominal, never changing. It outlives nothing the session needs after its stop.
  std::shared_ptr<platform::thermal::ThermalStateMonitor> thermal;
  // What this build may do: the features a session uses of those requested, the capability set
  // and temporal fence the detail plane's readiness is given, and whether RetinaFlow is requested
  // `active` (its decisions reconfigure the capture and the video sender once adaptive fusion
  // grants it) or `shadow` at most. The product passes the released policy.
  media::HostReleasePolicy release;
  // Makes the observer of each session's run. The product leaves it empty, so no session is
  // observed; the soak command and tests set it.
  SessionRunObserverFactory runObserverFactory;
  // Tells the session when the computer woke or the user's session became active again, after
  // which the capture is checked; none: nothing is watched.
  std::shared_ptr<SessionWakeObserver> wakeObserver;
  // Adjusts the detail plane's environment after `release` has set it up (its tile cutting);
  // tests only, the product leaves it empty.
  std::function<void(DetailFusionHostEnvironment&)> detailPlaneSeam;
};

// Why `start` did not bring a session up.
struct SessionStartFailure {
  enum class Kind {
    notConnected,   // no peer connection, video sender, H.264 codec or control channel
    captureFailed,  // the capture did not start; the session has been stopped
    superseded,     // a stop or a newer start overtook this start; it was undone
  };
  Kind kind = Kind::notConnected;
  ScreenCaptureFailure capture;  // for `captureFailed`

  friend bool operator==(const SessionStartFailure&, const SessionStartFailure&) = default;
};

// What `start` needs to know about one session.
struct SessionStartRequest {
  runtime::Uuid sessionID;
  SessionDisplay display;
  std::vector<platform::webrtc::IceServer> iceServers;
  platform::http::HttpRequest signalingRequest;  // carries the bearer token: never logged
  std::shared_ptr<SessionSigner> identity;
  std::shared_ptr<SessionCloud> api;
  media::FusionFeatures features;
  std::int64_t minimumPadBuild = 1;
};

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
                                private SessionStatistics::Host {
 public:
  using StartResult = runtime::Result<void, SessionStartFailure>;
  using ConnectionStateHook = std::function<void(platform::webrtc::PeerConnectionState)>;
  using CompatibilityHook = std::function<void(wire::VeskPeerReleaseDecision)>;

  static constexpr std::chrono::microseconds kSessionEndDelay{250'000};
  static constexpr std::chrono::microseconds kSignalingRetryDelay{500'000};
  static constexpr std::chrono::microseconds kConnectionTimeout{20'000'000};
  static constexpr std::chrono::microseconds kRecoveryDeadline{20'000'000};
  static constexpr double kTURNRefreshSeconds = 2700;
  static constexpr std::chrono::microseconds kStatsInterval = SessionStatistics::kStatsInterval;
  static constexpr std::chrono::microseconds kCaptureRestartSpacing{300'000};
  static constexpr std::size_t kMaxHeldRemoteCandidates = 64;
  // How often a starting system-audio capture is asked whether audio arrives.
  static constexpr std::chrono::microseconds kPrivateAudioPollInterval{250'000};
  // The system audio's send limit, written to the audio sender at every switch.
  static constexpr std::int64_t kSystemAudioMaxBitrateBps = 96'000;
  // How often the session fetches its runtime configuration, first one period after the start.
  static constexpr std::chrono::microseconds kRuntimeConfigurationRefreshInterval{45'000'000};
  static constexpr std::int64_t kRetinaFlowMaximumTotalBitrateBps = 28'000'000;
  // How long after a wake the capture is checked, so that the display has come back first.
  static constexpr std::chrono::microseconds kWakeRecoveryDelay{250'000};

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
  runtime::Task<SignalingStep<void>> sendOffer();
  // Replaces the pending TURN refresh with one `seconds` from now.
  void scheduleTURNRefresh(double delaySeconds);
  // Starts recovery for `transition` unless stopping.
  void requestConnectionRecovery(session::NetworkTransition transition);
  // Restarts the capture, at most twice and 300 ms apart, then restarts ICE with a new offer.
  // Dropped, without a record, while stopping, without a capture or while a recovery runs.
  void requestMediaRecovery(std::string reason, std::optional<std::string> domain, std::int64_t code);
  // The tablet's video-profile request: fits the display when asked, plans the stream for the
  // profile, reconfigures the capture and the video sender. Every failure is an answer ("rejected"
  // or "fallback"); the control receiver's hook for the request.
  runtime::Task<wire::VeskWire_AppliedVideoProfile> applyVideoProfileIntent(
      wire::VeskWire_VideoProfileIntent request, std::optional<media::VideoViewport> viewport,
      std::optional<media::VideoReceiverLimits> limits);
  // A "rejected" answer to `request`, with the stock plan's numbers.
  static wire::VeskWire_AppliedVideoProfile makeAppliedVideoProfile(const wire::VeskWire_VideoProfileIntent& request,
                                                                    const std::string& reason);
  // An answer to `request` describing `plan`.
  static wire::VeskWire_AppliedVideoProfile makeAppliedVideoProfile(const wire::VeskWire_VideoProfileIntent& request,
                                                                    const media::VideoStreamPlan& plan,
                                                                    const std::string& status,
                                                                    const std::string& reason,
                                                                    const std::string& displaySizingStatus);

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

  // Connection state, recovery and TURN refresh (WebRTCHostSessionRecovery.cpp).
  void handleConnectionState(platform::webrtc::PeerConnectionState state);
  void resumeVideoAfterCut();
  // `recoveryGeneration` orders the recoveries: a reconnection never replaces the socket that a
  // newer recovery opened.
  runtime::Task<void> performRecoveryActions(session::NetworkTransition transition, std::uint64_t recoveryGeneration);
  void reconnectSignaling(std::uint64_t recoveryGeneration);
  void armRecoveryDeadline();
  runtime::Task<void> runRecoveryDeadline();
  runtime::Task<void> runConnectionTimeout(std::weak_ptr<platform::webrtc::PeerConnection> connection);
  runtime::Task<void> runTURNRefresh(double delaySeconds);
  void startStatistics();
  // Hands adaptive fusion the session's health from a task of its own, for the run of this
  // moment; nothing while adaptive fusion does not run.
  void reportSessionHealth(media::FusionSessionHealth health);
  void reportICEConnectionHealth(platform::webrtc::IceConnectionState state);
  // The wake observation of a session: installed by start, removed by the teardown.
  void installWorkspaceRecoveryObservers();
  void removeWorkspaceRecoveryObservers();
  runtime::Task<void> runWakeRecovery(std::string reason, std::uint64_t generation);

  // The statistics' side of the session (WebRTCHostSessionStats.cpp).
  void stopStatistics() { statistics_.stop(); }
  void resetStatisticsIntervals() { statistics_.resetIntervals(); }
  std::weak_ptr<void> statisticsLifetime() override;
  std::shared_ptr<platform::webrtc::PeerConnection> statisticsConnection() const override;
  void repeatLastFrame() override;
  void sampleTaken(const platform::webrtc::WebRTCSessionStats& sample) override;
  void routeConnected(session::ConnectionRoute route) override;
  std::shared_ptr<SessionCloud> telemetryCloud() const override;
  void spawnStatisticsTask(runtime::Task<void> task) override;
  // The video ceiling RetinaFlow's active mode holds the sender to, when it is below the plan
  // RetinaFlow started from; none otherwise.
  std::optional<std::int64_t> retinaFlowHeldCeilingBps() const;
  runtime::Task<bool> refreshTURNCredentials(bool restartICE);
  void noteTURNRefreshOutcome(bool refreshed);

  // Media recovery (WebRTCHostSessionMediaRecovery.cpp).
  runtime::Task<void> runCaptureRecovery();
  bool captureRecoveryRunning() const { return captureRecoveryTask_.valid() && !captureRecoveryTask_.done(); }
  // Cancels a running recovery and waits for its end, so that the capture outlives it.
  runtime::Task<void> endCaptureRecovery();
  // Video-profile requests (WebRTCHostSessionVideoProfile.cpp).
  static runtime::Task<wire::VeskWire_AppliedVideoProfile> answerVideoProfileIntent(
      std::weak_ptr<WebRTCHostSession> weak, wire::VeskWire_VideoProfileIntent request,
      std::optional<media::VideoViewport> viewport, std::optional<media::VideoReceiverLimits> limits);
  runtime::Task<wire::VeskWire_AppliedVideoProfile> runVideoProfileTransition(
      wire::VeskWire_VideoProfileIntent request, media::VideoStreamProfile profile,
      std::optional<media::VideoViewport> viewport, std::optional<media::VideoReceiverLimits> limits);
  // True when the session is stopping or the running task was cancelled.
  runtime::Task<bool> stoppingOrCancelled();
  // Gives the video sender the encodings and bit rates of `plan`; an unchanged profile keeps the
  // estimator's current rate.
  void applyPlanToVideoSender(const media::VideoStreamPlan& plan, bool profileUnchanged);

  // Whether taking up a display also moves the tablet's pointer onto its frame now: `later` when
  // the receiver is yet to be prepared with it, or when the display is one noted before.
  enum class PointerMapping { now, later };
  // Makes `display` the session's display and its mode's size the source size; with
  // `PointerMapping::now`, a frame with area is where the tablet's pointer positions map to.
  void takeUpDisplay(const SessionDisplay& display, PointerMapping pointer);

  // The shared display changed its size or place by itself (someone else's mode change)
  // (WebRTCHostSessionDisplayChange.cpp).
  void followDisplayChange(ScreenCaptureFailure failure);
  runtime::Task<void> runDisplayFollow();
  bool displayFollowRunning() const { return displayFollowTask_.valid() && !displayFollowTask_.done(); }
  // Cancels a running follow and waits for its end, so that the capture outlives it.
  runtime::Task<void> endDisplayFollow();
  // Gives back the display sizing after a mode change the capture could not follow, reads the
  // display again and asks for media recovery with `recoveryReason`; the restore's status.
  runtime::Task<DisplaySizingStatus> undoDisplaySizing(std::uint32_t displayID,
                                                       std::optional<SessionDisplay> displayBefore,
                                                       std::string recoveryReason);

  // System audio (WebRTCHostSession.cpp).
  void applySystemAudioState(media::SystemAudioCaptureLifecycle::State state);
  // Follows a starting capture every 0.25 s until it forwards or fails; ends when cancelled.
  runtime::Task<void> runPrivateAudioStartupPoll();
  void handleCapabilities(wire::VeskCapabilities capabilities);

  // Detail plane (WebRTCHostSession.cpp).
  // Hands the coordinator the capture's plan, the detail viewport epoch and whether RetinaFlow
  // is applied actively.
  void syncDetailFusionPlan();
  void announceDetailPlaneState(bool active, std::uint64_t generation, std::uint64_t viewportEpoch,
                                std::int64_t width, std::int64_t height, std::int64_t tileCount,
                                std::int64_t targetPixels, std::int64_t targetBytes,
                                const std::vector<media::DetailTileRegion>& tiles);

  // What the tablet's control input and the machine tell the quality coordinators
  // (WebRTCHostSessionQualityInputs.cpp). The capture's per-frame switches and the receiver's
  // input-activity handler follow `enabledFusionFeatures_`: RetinaFlow hears of every non-empty
  // activity, the detail plane of every activity, each only while its feature is on.
  void configureInputActivityForwarding();
  // The tablet's viewport epoch, handed to the detail plane with the capture's plan.
  void handleViewportChanged(std::uint64_t epoch);
  // An input receipt went back: its processing time is the soak run's input round trip.
  void noteInputReceipt(std::uint64_t hostProcessingMicros);
  // Follows the machine's thermal state from a session's start to its stop, for adaptive fusion's
  // running generation and the detail plane.
  void beginThermalObservation();
  void endThermalObservation();
  void handleThermalState(platform::thermal::ThermalState state);
  int currentThermalState() const;

  // Runtime configuration, RetinaFlow media and its apply authority (WebRTCHostSessionQuality.cpp,
  // WebRTCHostSessionRetinaFlow.cpp). The experimental features in force and whether the
  // configuration asked RetinaFlow to be applied.
  struct RuntimeFusionConfiguration {
    media::FusionFeatures features;
    bool retinaFlowApplyEnabled = false;
    friend bool operator==(const RuntimeFusionConfiguration&, const RuntimeFusionConfiguration&) = default;
  };
  void startRuntimeConfigurationRefresh();
  runtime::Task<void> runRuntimeConfigurationRefresh();
  runtime::Task<void> refreshRuntimeConfiguration();
  // Starts the task that applies pending configurations, unless it or the authority task exists.
  void scheduleRuntimeConfigurationApplication();
  runtime::Task<void> runRuntimeConfigurationApplication();
  runtime::Task<void> applyRuntimeFusionConfiguration(RuntimeFusionConfiguration configuration);
  // Returns once no runtime configuration and no RetinaFlow authority is pending or being applied;
  // run before a video-profile change touches the plan.
  runtime::Task<void> drainPendingQualityReconfiguration();
  void applyRetinaFlowMediaMode(const media::VideoStreamPlan& plan);
  // Turns the RetinaFlow media off; returns once an application in progress has ended.
  runtime::Task<void> deactivateRetinaFlowMedia();
  // The RetinaFlow mode this session's features ask for: `shadow` at most, unless the seam asks
  // for `active`.
  media::FusionRetinaFlowMode requestedRetinaFlowMode() const;
  void evaluateRetinaFlowAuthority(const media::AdaptiveFusionShadowDecision& decision);
  // Starts the task that applies pending authorities, unless it or the configuration task exists.
  void scheduleRetinaFlowAuthorityApplication();
  runtime::Task<void> runRetinaFlowAuthorityApplication();
  runtime::Task<void> applyRetinaFlowAuthority(media::FusionRetinaFlowMode requested,
                                               std::int64_t maximumTotalBitrateBps,
                                               std::set<media::RetinaFlowApplyAuthorityReason> reasons,
                                               const char* source);
  void handleRetinaFlowApplication(const RetinaFlowHostApplication& application);
  // The active mode (WebRTCHostSessionRetinaFlowApply.cpp): RetinaFlow's decisions become capture
  // plans and sender settings, one application at a time, and leaving the mode restores the plan.
  runtime::Task<void> runRetinaFlowApplyTask();
  runtime::Task<void> applyRetinaFlowApplication(RetinaFlowHostApplication application);
  runtime::Task<void> restoreFixedH264Capture(media::VideoStreamPlan plan);
  void applyVideoSenderParameters(const media::VideoStreamPlan& plan, std::optional<std::int64_t> requestedMaximumBps);
  void startAdaptiveFusion();
  // Ends the session's quality adaptation: cancels and awaits its tasks, turns RetinaFlow off.
  runtime::Task<void> stopQualityAdaptation();
  // Hands `state` to the adaptive-fusion run of this moment, from a task of its own.
  void observeContentStateLater(media::RetinaFlowState state);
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
  // Keeps RetinaFlow from reading the ceiling its own active mode set as network pressure.
  media::RetinaFlowOwnCeiling retinaFlowOwnCeiling_;
  // Whether this session's connection has been connected, and whether it has since been
  // disconnected or failed: media that comes back after such a cut starts with a key frame.
  // False at each start and stop.
  bool connectedOnce_ = false;
  bool connectionCut_ = false;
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
  std::shared_ptr<SessionDisplays> displays_;
  bool videoProfileTransitionInProgress_ = false;
  std::shared_ptr<platform::webrtc::RtpSender> videoSender_;
  std::optional<SessionDisplay> activeDisplay_;
  std::optional<media::VideoPixelSize> activeSourcePixelSize_;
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
  runtime::Task<void> turnRefreshTask_;
  std::int64_t turnRefreshFailureCount_ = 0;
  // Relay-credential requests so far, and the one whose reply was installed last.
  std::uint64_t turnCredentialsAsked_ = 0;
  std::uint64_t turnCredentialsInstalled_ = 0;
  std::shared_ptr<SessionCloud> api_;
  std::optional<platform::http::HttpRequest> signalingRequest_;
  std::shared_ptr<SessionPathObserver> pathObserver_;
  std::shared_ptr<SessionCursorObserver> cursorObserver_;
  std::shared_ptr<CaptureBridgeFactory> captureFactory_;
  std::shared_ptr<const session::SignalingCrypto> crypto_;
  media::FusionFeatures enabledFusionFeatures_;
  media::FusionRetinaFlowMode effectiveRetinaFlowAuthorityMode_ = media::FusionRetinaFlowMode::off;
  media::FusionRetinaFlowMode configuredRetinaFlowMediaMode_ = media::FusionRetinaFlowMode::off;
  std::set<media::RetinaFlowApplyAuthorityReason> retinaFlowAuthorityReasons_{
      media::RetinaFlowApplyAuthorityReason::requestedOff};
  std::uint64_t detailViewportEpoch_ = 0;
  const media::HostReleasePolicy release_;
  std::int64_t retinaFlowAuthorityMaximumTotalBitrateBps_ = kRetinaFlowMaximumTotalBitrateBps;
  std::optional<media::VideoStreamPlan> retinaFlowBaselinePlan_;
  std::uint64_t activeRetinaFlowEpoch_ = 0;
  std::uint64_t adaptiveFusionLifecycleGeneration_ = 0;  // 0: no run
  std::uint64_t adaptiveFusionConfigurationGeneration_ = 0;
  media::RetinaFlowApplyAuthorityGate retinaFlowAuthorityGate_;
  std::optional<media::RetinaFlowApplyAuthority> pendingRetinaFlowAuthority_;
  std::optional<RuntimeFusionConfiguration> pendingRuntimeFusionConfiguration_;
  runtime::Task<void> runtimeConfigurationRefreshTask_;
  // The two appliers exclude each other: each declines to start while the other exists, and each
  // schedules the other when it ends. Each clears its own handle at its end.
  runtime::Task<void> runtimeConfigurationApplicationTask_;
  runtime::Task<void> retinaFlowAuthorityTask_;
  // The active mode's applications, newest kept, applied one at a time by `retinaFlowApplyTask_`.
  std::optional<RetinaFlowHostApplication> pendingRetinaFlowApplication_;
  runtime::Task<void> retinaFlowApplyTask_;
  // Live as long as the session; started and stopped with the RetinaFlow media and each session.
  // Shared so that the capture's sample hook can hold it weakly from the capture queue.
  std::shared_ptr<RetinaFlowHostCoordinator> retinaFlowCoordinator_;
  std::unique_ptr<AdaptiveFusionHostCoordinator> adaptiveFusionCoordinator_;
  // Lives as long as the session; attached at each start and reset at each teardown.
  std::unique_ptr<DetailFusionHostSessionCoordinator> detailFusionCoordinator_;
  session::ConnectionRecoveryController recovery_;
  runtime::Task<void> recoveryTask_;
  runtime::Task<void> recoveryDeadlineTask_;
  runtime::Task<void> connectionTimeoutTask_;
  // The one media recovery; it ends by itself, so a finished handle counts as none.
  runtime::Task<void> captureRecoveryTask_;
  // The one follow of a display change. A change reported while it runs is followed once more by
  // the same task; one reported during a video-profile request waits for the request's end.
  runtime::Task<void> displayFollowTask_;
  bool displayFollowAgain_ = false;
  bool displayFollowDeferred_ = false;
  // What the capture reported, for the media recovery that takes over when the display is gone.
  ScreenCaptureFailure displayChangeFailure_;
  // The viewport and receiver limits of the tablet's last video-profile request: a plan made for
  // a display that changed by itself keeps fitting the tablet.
  std::optional<media::VideoViewport> lastRequestedViewport_;
  std::optional<media::VideoReceiverLimits> lastRequestedLimits_;
  bool isStopping_ = false;
  // Recovery requests so far; the one whose reconnection opened the signaling socket in use
  // (the count at the start for the start's own socket).
  std::uint64_t recoveryGeneration_ = 0;
  std::uint64_t signalingRecoveryGeneration_ = 0;
  std::shared_ptr<SessionWakeObserver> wakeObserver_;
  // The media check after the last wake; a newer wake replaces it.
  runtime::Task<void> wakeRecoveryTask_;

  SessionRunObserverFactory runObserverFactory_;
  std::shared_ptr<SessionRunObserver> runObserver_;

  // Start and stop ordering.
  std::uint64_t operationGeneration_ = 0;
  // Something of a session may exist: set when a start begins, cleared when a teardown ends.
  bool needsTeardown_ = false;
  runtime::Task<void> startTask_;
  runtime::Task<void> stopTask_;
  std::vector<runtime::Task<void>> detached_;

  // The machine's thermal state, and the running session's subscription to its changes.
  std::shared_ptr<platform::thermal::ThermalStateMonitor> thermal_;
  std::unique_ptr<platform::thermal::ThermalStateMonitor::Subscription> thermalSubscription_;
  runtime::ThreadChecker thread_;
};

}  // namespace vesk::host
