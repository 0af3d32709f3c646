#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "Vesk_Desktop_Host/control/ControlChannelObserver.h"
#include "Vesk_Desktop_Host/control/ControlIntegrations.h"
#include "Vesk_Desktop_Host/control/MacInputInjector.h"
#include "Vesk_Desktop_Host/control/RealtimeInputPath.h"
#include "Vesk_Desktop_Host/control/ReliableControlIngress.h"
#include "Vesk_Desktop_Host/control/SystemShortcutResolver.h"
#include "core/input/InputModeAdapter.h"
#include "core/input/InputModeSynchronizer.h"
#include "core/input/RemoteCursorSnapshot.h"
#include "core/media/live/DisplayGeometry.h"
#include "core/media/quality/RetinaFlowActivity.h"
#include "core/media/live/VideoReceiverLimits.h"
#include "core/media/live/VideoViewport.h"
#include "core/media/live/ViewportEpochGate.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Logger.h"
#include "core/runtime/SerialQueue.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/webrtc/DataChannel.h"
#include "wire/UUID.h"
#include "wire/VeskCapabilities.h"
#include "wire/VeskPeerReleaseAuthority.h"
#include "wire/VeskWire_Envelope.h"

namespace vesk::host {

// The host's end of the tablet's two control channels for one session after another: it checks
// every message (size, decoding, validation), hands reliable envelopes in order to the main
// thread and fast ones to the realtime path, dispatches each payload (keys, text, buttons,
// input modes, viewport, video profile, session control, gestures, clipboard, audio, Spaces),
// sends the host's replies and reports a broken control stream to the tablet once.
//
// Main thread: creation, attach, reset, dispatch, replies and destruction. Data-channel events
// arrive on the intake executor; only the checks, the hand-offs and a posted failure report run
// there. Callbacks are called on the main thread, except that the input-activity handler also
// runs on the realtime queue for pointer motion and scroll.
class HostControlReceiver {
 public:
  using ActivityHandler = RealtimeInputPath::ActivityHandler;
  using VideoProfileHandler = std::function<runtime::Task<wire::VeskWire_AppliedVideoProfile>(
      wire::VeskWire_VideoProfileIntent, std::optional<media::VideoViewport>,
      std::optional<media::VideoReceiverLimits>)>;

  static constexpr runtime::Micros kKeyboardReceiptIntervalMicros = 100'000;
  static constexpr std::size_t kMaximumClipboardBytes = 65'536;

  // Everything the receiver works with; every reference is borrowed and outlives the receiver.
  struct Environment {
    runtime::Executor& main;            // the main thread (timers on the continuous clock)
    runtime::Executor& intake;          // where the data channels deliver their events
    runtime::SerialQueue& realtimeQueue;  // the realtime input queue, user-interactive
    const runtime::Clock& uptime;       // monotonic time of the control path
    std::shared_ptr<MacInputInjector> injector;
    input::InputModeAdapter& inputModeAdapter;
    SpacesMonitor& spacesMonitor;
    HostClipboard& clipboard;
    DisplayBoundsProvider& displays;
    ApplicationLauncher& launcher;
    SystemShortcutResolver& shortcuts;
    std::int64_t buildNumber;           // this host's build
    // The capability set this host announces, negotiates with and stamps on every envelope it
    // sends, on both channels: the release policy's (`hostSupported` in the product).
    wire::VeskCapabilities localCapabilities = wire::VeskCapabilities::hostSupported;
  };

  explicit HostControlReceiver(Environment environment);
  ~HostControlReceiver();
  HostControlReceiver(const HostControlReceiver&) = delete;
  HostControlReceiver& operator=(const HostControlReceiver&) = delete;

  // How to step to the neighbouring desktop (-1 previous, +1 next) when the desktop has no
  // shortcut for it, through the window manager's own request; false when nothing was asked.
  // Unset: such a gesture is not carried out.
  void setDesktopStepper(std::function<bool(int step)> stepper) { desktopStepper_ = std::move(stepper); }
  wire::VeskCapabilities localCapabilities() const { return localCapabilities_; }

  // Callbacks set by the session.
  // The session is over: the tablet ended it, or this side refused its control input and has
  // told it so. Called once per attached session.
  std::function<void()> onSessionEnd;
  std::function<void()> onMediaResumeRequested;
  std::function<void(const std::string& label)> onControlTransportTerminal;
  ActivityHandler onInputActivity;
  std::function<void(wire::VeskCapabilities)> onCapabilitiesNegotiated;
  std::function<void(bool enabled)> onAudioPreference;
  std::function<void(wire::VeskPeerReleaseDecision)> onReleaseCompatibilityIssue;
  std::function<void(std::uint64_t epoch, media::VideoViewport)> onViewportChanged;
  std::function<void(std::uint64_t generation, bool accepted)> onDetailPlaneAck;
  VideoProfileHandler onVideoProfileIntent;
  // An input receipt went out just now: the host's processing time of the input it answers, from
  // its arrival to the receipt, in microseconds.
  std::function<void(std::uint64_t hostProcessingMicros)> onInputReceipt;

  // Lifecycle.
  void attach(std::shared_ptr<platform::webrtc::DataChannel> fast,
              std::shared_ptr<platform::webrtc::DataChannel> reliable, wire::UUID sessionID,
              media::DisplayGeometry bounds, std::uint32_t displayID, std::int64_t minimumPadBuild);
  runtime::Task<void> reset();
  void updateDisplay(std::uint32_t displayID);
  // The shared display's frame from now on, here and on the realtime input path (waits for it).
  void setDisplayBounds(media::DisplayGeometry bounds);
  void setInputActivityHandler(ActivityHandler handler);
  void handleChannelState(const std::string& label, platform::webrtc::DataChannelState state);

  // Replies.
  bool sendReliable(wire::VeskWire_Envelope::OneOf_Payload payload, std::uint64_t viewportEpoch = 0);
  bool sendCursorShape(const input::RemoteCursorSnapshot& snapshot);
  bool sendSpacesState(const wire::VeskWire_SpacesState& state);
  void sendSpaceSwitchResult(const wire::VeskWire_SpaceSwitchResult& result);
  runtime::Task<void> disconnectByHost();
  static wire::VeskWire_DetailPlaneTile makeDetailPlaneTile(std::int64_t x, std::int64_t y, std::int64_t width,
                                                            std::int64_t height);

  // The envelope handler of the reliable consumer; returns when the payload is handled.
  runtime::Task<void> handleReliableEnvelope(wire::VeskWire_Envelope envelope, runtime::Micros receivedAtMicros);
  void handleIngressFailure(const std::string& reason);

  // Observers.
  MacInputInjector& injector() { return *injector_; }
  const std::optional<wire::VeskCapabilities>& negotiatedCapabilities() const { return negotiatedCapabilities_; }

 private:
  friend class HostControlReceiverInspection;

  void startReliableIngress();
  runtime::Task<void> reliableLoop(std::shared_ptr<ReliableControlStream> stream);
  // Handles the next element; false when the stream is finished or the task cancelled.
  runtime::Task<bool> consumeReliable(std::shared_ptr<ReliableControlStream> stream);
  void startObservedInputModeTask();
  runtime::Task<void> observedInputModeLoop(std::optional<wire::UUID> session);
  // The session's input work ends: Spaces monitoring, the input-mode tasks and the reliable
  // consumer stop, nothing more is taken from either channel, and input is released.
  void stopInputs();
  // The realtime path forgets its state and every held mouse button and key is released.
  void releaseRealtimeInput();

  // Dispatch (main thread).
  bool isNegotiated(wire::VeskCapabilities member) const;
  bool belongsToSession(const wire::VeskWire_Envelope& envelope) const;
  // The payload's handling; a task to await when it has waits of its own, else an empty one.
  runtime::Task<void> dispatchPayload(const wire::VeskWire_Envelope& envelope, runtime::Micros receivedAtMicros);
  void handleCapabilities(const wire::VeskWire_Envelope& envelope);
  runtime::Task<void> handleKeyEvent(wire::VeskWire_Envelope envelope, runtime::Micros receivedAtMicros);
  runtime::Task<void> handlePointerButton(wire::VeskWire_Envelope envelope);
  void handleScrollEvent(const wire::VeskWire_Envelope& envelope);
  void handleInputModeIntent(const wire::VeskWire_InputModeIntent& intent);
  runtime::Task<void> inputModeSwitch(input::InputModeIntent mode, std::uint64_t requestID,
                                      std::optional<wire::UUID> session);
  void handleViewportState(const wire::VeskWire_ViewportState& viewport);
  runtime::Task<void> handleSessionControl(wire::VeskWire_SessionControl control);
  void handleVideoProfileIntent(wire::VeskWire_VideoProfileIntent intent);
  runtime::Task<void> videoProfileWorker(std::uint64_t generation);
  void handleSystemGesture(const wire::VeskWire_Envelope& envelope, runtime::Micros receivedAtMicros);
  runtime::Task<void> handleClipboardRequest(wire::VeskWire_ClipboardRequest request);
  void startSpacesMonitoring();

  // Replies (main thread).
  void sendHostCapabilities();
  void sendInputReceipt(const wire::VeskWire_Envelope& envelope, runtime::Micros receivedAtMicros);
  void reportInputModeResult(const input::ApplyResult& result, std::uint64_t requestID);
  void sendObservedInputMode(const input::InputSourceSnapshot& snapshot);
  void sendSessionEnd(const std::string& reason);
  bool channelAccepts(std::uint64_t maximumBufferedBytes) const;

  struct PendingVideoProfile {
    wire::VeskWire_VideoProfileIntent intent;
    std::optional<media::VideoViewport> viewport;
    std::optional<media::VideoReceiverLimits> limits;
  };

  Environment env_;
  std::function<bool(int step)> desktopStepper_;
  std::shared_ptr<MacInputInjector> injector_;
  std::shared_ptr<RealtimeInputPath> realtimeInputPath_;
  std::shared_ptr<ReliableControlIngress> reliableIngress_;
  // The weak way back to the receiver for work posted from other threads.
  struct CallbackBridge {
    HostControlReceiver* receiver = nullptr;  // main thread only
  };
  std::shared_ptr<CallbackBridge> realtimeCallbacks_;
  std::shared_ptr<ControlChannelObserver> channelObserver_;
  input::InputModeSynchronizer inputModes_;
  media::ViewportEpochGate viewportGate_{0};
  runtime::Logger inputModeLog_{"InputMode"};

  std::uint64_t highestReliableSequence_ = 0;
  media::DisplayGeometry display_;
  std::optional<wire::UUID> expectedSessionID_;
  runtime::Task<void> observedModeTask_;
  runtime::Task<void> inputModeTask_;
  runtime::Task<void> videoProfileTask_;
  std::optional<PendingVideoProfile> pendingVideoProfile_;
  std::uint64_t receiverGeneration_ = 0;
  runtime::Micros lastKeyboardReceiptMicros_ = 0;
  std::uint64_t outboundSequence_ = 0;
  std::optional<wire::VeskCapabilities> negotiatedCapabilities_;
  const wire::VeskCapabilities localCapabilities_ = env_.localCapabilities;
  bool spacesMonitoringStarted_ = false;
  std::uint32_t spacesDisplayID_ = 0;
  std::int64_t minimumPadBuild_ = 1;
  std::optional<media::VideoViewport> latestViewport_;
  std::optional<media::VideoReceiverLimits> receiverVideoLimits_;
  runtime::Task<void> reliableTask_;
  std::weak_ptr<platform::webrtc::DataChannel> fastChannel_;
  std::weak_ptr<platform::webrtc::DataChannel> reliableChannel_;
  bool terminalControlReported_ = false;
  bool ingressFailureReported_ = false;
  // A failed stream's consumer is handling what was queued before the failure.
  bool drainingAfterFailure_ = false;
};

}  // namespace vesk::host
