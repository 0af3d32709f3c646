#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/capture/ScreenCaptureFailure.h"
#include "Vesk_Desktop_Host/release/HostReleasePolicy.h"
#include "Vesk_Desktop_Host/session/CaptureBridge.h"
#include "Vesk_Desktop_Host/session/SessionCloud.h"
#include "Vesk_Desktop_Host/session/SessionControlReceiver.h"
#include "Vesk_Desktop_Host/session/SessionCursorObserver.h"
#include "Vesk_Desktop_Host/session/SessionDisplay.h"
#include "Vesk_Desktop_Host/session/SessionDisplaySizing.h"
#include "Vesk_Desktop_Host/session/SessionDisplays.h"
#include "Vesk_Desktop_Host/session/SessionPathObserver.h"
#include "Vesk_Desktop_Host/session/SessionRunObserver.h"
#include "Vesk_Desktop_Host/session/SessionSigner.h"
#include "Vesk_Desktop_Host/session/SessionWakeObserver.h"
#include "Vesk_Desktop_Host/session/SignalingChannel.h"
#include "Vesk_Desktop_Host/capture/DetailFusionHostSessionCoordinator.h"
#include "core/media/live/FusionFeatures.h"
#include "core/media/live/SystemAudioCaptureLifecycle.h"
#include "core/media/quality/SenderLoadEvidence.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Executor.h"
#include "core/runtime/SerialQueue.h"
#include "core/runtime/Uuid.h"
#include "core/session/signaling/SignalingCrypto.h"
#include "platform/http/HttpRequest.h"
#include "platform/thermal/ThermalStateMonitor.h"
#include "platform/webrtc/PeerConnectionFactory.h"

// What the session is built on, and what one start asks of it.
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
  // How long, in all, the host's threads have run on a CPU and waited for one (running totals read
  // at each statistics sample); none, or a call that returns none: not known, and the send side's
  // delays count as the link's.
  std::function<std::optional<media::SenderLoadEvidence::CpuTimes>()> cpuTimes;
  // What this build may do: the features a session uses of those requested, the capability set
  // and temporal fence the detail plane's readiness is given, and whether RetinaFlow is requested
  // `active` (its decisions reconfigure the capture and the video sender once adaptive fusion
  // grants it) or `shadow` at most. The product passes the released policy.
  HostReleasePolicy release;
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

}  // namespace vesk::host
