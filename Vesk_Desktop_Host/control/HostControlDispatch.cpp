/*
 * Takes reliable envelopes, drops those of another session or with a sequence that does not rise,
 * and turns the rest into injected input, callbacks or replies. Many payloads act only once their
 * capability is negotiated, so the peer's capabilities have to be accepted before them. Handlers
 * that wait are coroutines with their own copy of the message; where a reset during the wait would
 * make the outcome stale, they compare a generation, session or stop token afterwards. Main-thread
 * state is used directly, while the realtime path is reached through its queue or its enqueue.
 */
#include <algorithm>

#include "Vesk_Desktop_Host/control/HostControlReceiver.h"
#include "core/input/HIDUsages.h"
#include "core/runtime/UTF8.h"
#include "wire/EnvelopeConstruction.h"
#include "wire/VeskEndpointKind.h"

// Reliable control dispatch: one envelope at a time, on the main thread.

namespace vesk::host {

using wire::VeskCapabilities;
using wire::VeskWire_Envelope;
using namespace std::chrono_literals;

namespace {

std::optional<input::MacSystemGesture> gestureOf(wire::VeskWire_SystemGestureKind kind) {
  switch (kind) {
    case wire::SYSTEM_GESTURE_KIND_PREVIOUS_DESKTOP:
      return input::MacSystemGesture::previousDesktop;
    case wire::SYSTEM_GESTURE_KIND_NEXT_DESKTOP:
      return input::MacSystemGesture::nextDesktop;
    case wire::SYSTEM_GESTURE_KIND_MISSION_CONTROL:
      return input::MacSystemGesture::missionControl;
    case wire::SYSTEM_GESTURE_KIND_APPLICATION_WINDOWS:
      return input::MacSystemGesture::applicationWindows;
    // Show-applications also lands here; handleSystemGesture deals with it before it asks for a
    // gesture.
    default:
      return std::nullopt;
  }
}

}  // namespace

// Also false before the capabilities have been accepted, so gated payloads have no effect until
// then.
bool HostControlReceiver::isNegotiated(VeskCapabilities member) const {
  return negotiatedCapabilities_ && negotiatedCapabilities_->contains(member);
}

// An envelope whose session identifier cannot be read matches nothing, and while no session is
// expected every envelope is refused.
bool HostControlReceiver::belongsToSession(const VeskWire_Envelope& envelope) const {
  const auto session = wire::uuidFromSessionIdentifier(envelope.sessionUuid());
  return session && expectedSessionID_ && *session == *expectedSessionID_;
}

runtime::Task<void> HostControlReceiver::handleReliableEnvelope(VeskWire_Envelope envelope,
                                                                runtime::Micros receivedAtMicros) {
  if (!belongsToSession(envelope)) co_return;
  // Sequences must rise but may have gaps: after 7, another 7 or a 5 is dropped and a 9 is taken.
  // The number is recorded before the dispatch, so a repeat is dropped even if the first envelope
  // had no effect.
  if (envelope.sequence() <= highestReliableSequence_) co_return;
  highestReliableSequence_ = envelope.sequence();
  // The payload's own waits are awaited outside the dispatch: no co_await inside a switch.
  runtime::Task<void> work = dispatchPayload(envelope, receivedAtMicros);
  // Payloads handled on the spot leave an empty task, which must not be awaited.
  if (work.valid()) co_await work;
}

// This is a plain function, not a coroutine: a case either acts at once or returns its handler's
// task for the caller to await. Those handlers take their message by value, so the reference
// passed here need not outlive the call on their account.
runtime::Task<void> HostControlReceiver::dispatchPayload(const VeskWire_Envelope& envelope,
                                                         runtime::Micros receivedAtMicros) {
  switch (envelope.payloadCase()) {
    case wire::Envelope::kCapabilities:
      handleCapabilities(envelope);
      break;
    case wire::Envelope::kKeyEvent:
      return handleKeyEvent(envelope, receivedAtMicros);
    case wire::Envelope::kPointerButton:
      return handlePointerButton(envelope);
    case wire::Envelope::kScrollEvent:
      handleScrollEvent(envelope);
      break;
    case wire::Envelope::kInputModeIntent:
      handleInputModeIntent(envelope.inputModeIntent());
      break;
    case wire::Envelope::kViewportState:
      handleViewportState(envelope.viewportState());
      break;
    case wire::Envelope::kSessionControl:
      return handleSessionControl(envelope.sessionControl());
    case wire::Envelope::kVideoProfileIntent:
      if (isNegotiated(VeskCapabilities::videoProfileIntent)) handleVideoProfileIntent(envelope.videoProfileIntent());
      break;
    case wire::Envelope::kDetailPlaneAck:
      if (isNegotiated(VeskCapabilities::detailPlane) && onDetailPlaneAck) {
        onDetailPlaneAck(envelope.detailPlaneAck().generation(), envelope.detailPlaneAck().accepted());
      }
      break;
    case wire::Envelope::kSystemGesture:
      handleSystemGesture(envelope, receivedAtMicros);
      break;
    case wire::Envelope::kClipboardRequest:
      // Without the capability the request gets no answer at all, not even an unavailable one.
      if (isNegotiated(VeskCapabilities::clipboard)) return handleClipboardRequest(envelope.clipboardRequest());
      break;
    case wire::Envelope::kAudioPreference:
      if (isNegotiated(VeskCapabilities::systemAudio) && onAudioPreference) {
        onAudioPreference(envelope.audioPreference().enabled());
      }
      break;
    case wire::Envelope::kSpaceSwitchRequest:
      if (isNegotiated(VeskCapabilities::spaces)) {
        // Held keys and buttons are released before the switch, so that none stays down while the
        // Space changes.
        injector_->releaseAllInputs();
        env_.spacesMonitor.handleSwitchRequest(envelope.spaceSwitchRequest());
      }
      break;
    default:
      break;  // pointer motion belongs to the fast channel; the host's own kinds are not for it
  }
  return {};
}

// Runs the handshake in two checks, the protocol with its baseline and then the release, and only
// then stores anything. A refusal ends the session and leaves the earlier negotiated set as it
// was. On success the set is stored first, because the callback and the reply that follow may
// depend on it.
void HostControlReceiver::handleCapabilities(const VeskWire_Envelope& envelope) {
  const auto& capabilities = envelope.capabilities();
  // Only what both sides offer remains: if the host has A and B and the peer has B and C, the
  // result is B.
  const VeskCapabilities negotiated =
      localCapabilities_.intersection(VeskCapabilities(capabilities.bits()));
  if (envelope.protocolMajor() != 1 || !negotiated.contains(VeskCapabilities::requiredBaseline)) {
    sendSessionEnd("missing_required_capability");
    return;
  }
  const wire::VeskPeerReleaseIdentity local{wire::VeskEndpointKind::host, env_.buildNumber, minimumPadBuild_};
  const auto decision = wire::VeskPeerReleaseAuthority::decideRelease(local, wire::peerReleaseIdentity(capabilities),
                                                                      envelope.protocolMinor());
  if (decision.decision != wire::VeskPeerReleaseDecision::Case::compatible) {
    // A decision that brings no reason of its own is sent as an invalid identity.
    sendSessionEnd(std::string(wire::releaseEndReason(decision).value_or("invalid_peer_identity")));
    if (onReleaseCompatibilityIssue) onReleaseCompatibilityIssue(decision);
    return;
  }
  negotiatedCapabilities_ = negotiated;
  // The path is told on the realtime queue, and the weak pointer turns the job into nothing if the
  // path is gone by then.
  std::weak_ptr<RealtimeInputPath> weak = realtimeInputPath_;
  env_.realtimeQueue.post([weak, negotiated] {
    if (auto path = weak.lock()) path->setCapabilities(negotiated);
  });
  // Kept for later video profile requests, each of which takes a copy of these limits.
  receiverVideoLimits_ = media::VideoReceiverLimits{
      media::VideoPixelSize{capabilities.max_width(), capabilities.max_height()}, capabilities.max_fps()};
  if (onCapabilitiesNegotiated) onCapabilitiesNegotiated(negotiated);
  sendHostCapabilities();
  // Capabilities may arrive again in the same session; the flag keeps the monitor from being
  // started a second time.
  if (negotiated.contains(VeskCapabilities::spaces) && !spacesMonitoringStarted_) startSpacesMonitoring();
}

// The callbacks hold the shared bridge instead of `this` and look up the receiver at every call.
// Once the bridge's pointer is null they do nothing, or return false so that the monitor knows
// nothing was sent or posted.
void HostControlReceiver::startSpacesMonitoring() {
  spacesMonitoringStarted_ = true;
  std::shared_ptr<CallbackBridge> bridge = realtimeCallbacks_;
  SpacesMonitorCallbacks callbacks;
  callbacks.publish = [bridge](const wire::VeskWire_SpacesState& state) {
    return bridge->receiver != nullptr && bridge->receiver->sendSpacesState(state);
  };
  callbacks.result = [bridge](const wire::VeskWire_SpaceSwitchResult& result) {
    if (bridge->receiver) bridge->receiver->sendSpaceSwitchResult(result);
  };
  callbacks.move = [bridge](input::MacSystemGesture gesture) {
    HostControlReceiver* receiver = bridge->receiver;
    if (!receiver) return;
    // Resolved at every move rather than once at the start, so a shortcut changed in the meantime
    // is respected. If it is not enabled, nothing is posted.
    const auto setting = receiver->env_.shortcuts.resolveSystemShortcut(gesture);
    if (setting.kind == input::MacSystemShortcutSetting::Kind::enabled) {
      receiver->injector_->postSystemGesture(gesture, setting.shortcut);
    }
  };
  callbacks.jump = [bridge](const input::MacDesktopShortcut& shortcut) {
    return bridge->receiver != nullptr &&
           bridge->receiver->injector_->postDesktopShortcut(shortcut.virtualKey, shortcut.modifierBits);
  };
  callbacks.fastSwipe = [bridge](int steps, double x, double y) {
    return bridge->receiver != nullptr && bridge->receiver->injector_->postFastSwipe(steps, x, y);
  };
  env_.spacesMonitor.start(spacesDisplayID_, std::move(callbacks));
}

// Handles two forms of input in one message: committed text, which is injected as a whole, and a
// single key transition. A message with any text is treated as the first form and never falls
// through to the second.
runtime::Task<void> HostControlReceiver::handleKeyEvent(VeskWire_Envelope envelope, runtime::Micros receivedAtMicros) {
  // A key typed after an input-mode request lands after the switch.
  if (inputModeTask_.started() && !inputModeTask_.done()) co_await inputModeTask_.join();
  // The wait above may have lasted across a stop or a change of session, so both are checked
  // before anything is injected.
  const std::stop_token token = co_await runtime::currentStopToken();
  if (token.stop_requested() || !belongsToSession(envelope)) co_return;
  if (onInputActivity) onInputActivity(media::RetinaFlowActivity::keyboard(), env_.uptime.nowMicros());

  const auto& key = envelope.keyEvent();
  if (!key.committed_text().empty()) {
    if (!isNegotiated(VeskCapabilities::committedText)) co_return;
    // The message's decoder has checked the UTF-8 already; what fails here is refused as well.
    const std::u16string text = runtime::utf16FromUTF8(key.committed_text()).value_or(std::u16string());
    // Text must come alone, with every key field at zero. The limit counts UTF-16 units, so a
    // character outside the basic plane uses two of the 256. Text that could not be converted is
    // empty here and is refused by the same test.
    if (key.hid_usage() != 0 || key.is_down() || key.is_repeat() || key.modifier_bits() != 0 || text.empty() ||
        text.size() > 256) {
      co_return;
    }
    injector_->injectText(text);
    sendInputReceipt(envelope, receivedAtMicros);
    co_return;
  }

  // Without the hints the key is taken as JIS with no hold state. With them, an unknown layout
  // value still falls back to JIS, but the hold state is used.
  input::RemoteKeyboardLayout layout = input::RemoteKeyboardLayout::jis;
  std::uint32_t hold = 0;
  if (isNegotiated(VeskCapabilities::keyboardLayoutHints)) {
    layout = input::remoteKeyboardLayoutFromRaw(key.keyboard_layout()).value_or(input::RemoteKeyboardLayout::jis);
    hold = key.hold_state();
  }
  injector_->injectKey(key.hid_usage(), key.is_down(), key.is_repeat(), key.modifier_bits(), layout, hold);
  const runtime::Micros now = env_.uptime.nowMicros();
  // Only fresh presses earn a receipt, and at most one per interval; releases and repeats never
  // do. Zero means none was sent yet, so the first press is answered at once. After a receipt at
  // time t, a press just before t plus the interval gets none, and one exactly at it does.
  // Committed text is not limited this way.
  if (key.is_down() && !key.is_repeat() &&
      (lastKeyboardReceiptMicros_ == 0 || now - lastKeyboardReceiptMicros_ >= kKeyboardReceiptIntervalMicros)) {
    lastKeyboardReceiptMicros_ = now;
    sendInputReceipt(envelope, receivedAtMicros);
  }
}

runtime::Task<void> HostControlReceiver::handlePointerButton(VeskWire_Envelope envelope) {
  // A click aimed at a viewport that is no longer current would land in the wrong place, so it is
  // dropped.
  if (!viewportGate_.isCurrent(envelope.viewportEpoch())) co_return;
  const auto& message = envelope.pointerButton();
  const auto button = input::pointerButtonFromRaw(message.button());
  if (!button) co_return;
  if (onInputActivity) onInputActivity(media::RetinaFlowActivity::pointerButton(), env_.uptime.nowMicros());
  // Maps the 0 to 1 range onto the display's frame. With origin 100 and width 2000, 0.25 gives
  // 600; a value of 1.5 is clamped to 1 and gives 2100, the frame's edge.
  const double x = display_.originX + display_.width * std::clamp(message.normalized_x(), 0.0, 1.0);
  const double y = display_.originY + display_.height * std::clamp(message.normalized_y(), 0.0, 1.0);
  // Without the capability every button event counts as a single click, whatever the message says.
  const std::uint32_t clickCount = isNegotiated(VeskCapabilities::pointerClickCount) ? message.click_count() : 1;
  // Posted on the realtime queue: off the main thread, and after any motion already queued there.
  auto injector = injector_;
  runtime::SerialQueue& queue = env_.realtimeQueue;
  const std::uint64_t sequence = envelope.sequence();
  const bool isDown = message.is_down();
  // The handler finishes only when the click has been injected, so a caller that awaits it does
  // not go on to the next envelope too early. The job copies its values and shares the injector,
  // and so does not depend on the message.
  auto injected = runtime::awaitCompletion<void>([&](runtime::Completion<void> done) {
    queue.post([injector, sequence, button, isDown, clickCount, x, y, done] {
      injector->injectPointerButton(sequence, *button, isDown, clickCount, x, y);
      done();
    });
  });
  co_await injected;
}

void HostControlReceiver::handleScrollEvent(const VeskWire_Envelope& envelope) {
  if (!isNegotiated(VeskCapabilities::reliableScrollPhases)) return;
  const std::uint32_t phase = envelope.scrollEvent().phase();
  // Only these three phases are accepted from the reliable channel; others are ignored without a
  // reply.
  if (phase != 3 && phase != 4 && phase != 7) return;
  // Joins the same path as the fast channel's packets, but without a coalescing key and stamped
  // with the time of dispatch rather than of arrival.
  realtimeInputPath_->enqueue(RealtimeInboundPacket{envelope, env_.uptime.nowMicros(), std::nullopt});
}

// Starts the switch as a separate task and returns, so later envelopes are not held up by it; key
// events are the exception, as they join inputModeTask_ first. A value other than Latin or
// Japanese is ignored and gets no result.
void HostControlReceiver::handleInputModeIntent(const wire::VeskWire_InputModeIntent& intent) {
  input::InputModeIntent mode;
  if (intent.value() == wire::INPUT_MODE_INTENT_VALUE_LATIN) {
    mode = input::InputModeIntent::latin;
  } else if (intent.value() == wire::INPUT_MODE_INTENT_VALUE_JAPANESE) {
    mode = input::InputModeIntent::japanese;
  } else {
    return;
  }
  // The newest request wins: the running switch is cancelled before its task is replaced, and then
  // reports no result.
  inputModeTask_.cancel();
  inputModeTask_ = inputModeSwitch(mode, intent.request_id(), expectedSessionID_);
  inputModeTask_.start(env_.main);
}

runtime::Task<void> HostControlReceiver::inputModeSwitch(input::InputModeIntent mode, std::uint64_t requestID,
                                                         std::optional<wire::UUID> session) {
  const input::ApplyResult result = co_await inputModes_.apply(mode, requestID);
  const std::stop_token token = co_await runtime::currentStopToken();
  // The session is compared with the one captured at the request, so a late result never reaches
  // another session. A cancelled switch must also leave inputModeTask_ alone, since that may
  // already hold its successor.
  if (token.stop_requested() || expectedSessionID_ != session) co_return;
  reportInputModeResult(result, requestID);
  inputModeTask_ = {};  // from inside the task itself: it runs on to its end
}

// Moves two gates to the new epoch: the one for reliable button events here, and the path's own on
// the realtime queue.
void HostControlReceiver::handleViewportState(const wire::VeskWire_ViewportState& viewport) {
  viewportGate_.advance(viewport.epoch());
  auto path = realtimeInputPath_;
  const std::uint64_t epoch = viewport.epoch();
  // Uses sync rather than post, so that the path has the new epoch before onViewportChanged runs.
  env_.realtimeQueue.sync([path, epoch] { path->advanceViewportEpoch(epoch); });
  // Remembered because a later video profile request is paired with the viewport known at that
  // time.
  latestViewport_ = media::VideoViewport{media::VideoPixelSize{viewport.width_points(), viewport.height_points()},
                                         viewport.scale()};
  if (onViewportChanged) onViewportChanged(epoch, *latestViewport_);
}

// Every kind handled here releases all inputs first or right after stopping a navigation, so no
// key or button stays down across a pause, a resume or the end. Other kinds fall through without
// effect.
runtime::Task<void> HostControlReceiver::handleSessionControl(wire::VeskWire_SessionControl control) {
  const auto kind = control.kind();
  if (kind == wire::SESSION_CONTROL_KIND_END) {
    injector_->releaseAllInputs();
    // The acknowledgement is sent before onSessionEnd, while the session is still in place.
    sendSessionEnd("ack");
    if (onSessionEnd) onSessionEnd();
  } else if (kind == wire::SESSION_CONTROL_KIND_SUSPEND || kind == wire::SESSION_CONTROL_KIND_ALL_INPUTS_UP) {
    // Navigation is cancelled before the release, so that it cannot press further shortcuts
    // afterwards.
    env_.spacesMonitor.cancelNavigation();
    injector_->releaseAllInputs();
  } else if (kind == wire::SESSION_CONTROL_KIND_RESUME ||
             (kind == wire::SESSION_CONTROL_KIND_RESTART_MEDIA && isNegotiated(VeskCapabilities::restartMedia))) {
    injector_->releaseAllInputs();
    // The input mode may have changed on the computer in the meantime, so it is observed anew and
    // sent to the peer.
    const input::InputSourceSnapshot snapshot = co_await inputModes_.refreshObserved();
    sendObservedInputMode(snapshot);
    // A peer that did not negotiate restartMedia has no separate message for it, so its resume
    // asks for media as well. For a peer that did, resume only refreshes the input mode, and media
    // restarts on the explicit request.
    const bool resumeAsksForMedia = !isNegotiated(VeskCapabilities::restartMedia);
    if ((kind == wire::SESSION_CONTROL_KIND_RESTART_MEDIA || resumeAsksForMedia) && onMediaResumeRequested) {
      onMediaResumeRequested();
    }
  }
}

// Keeps one waiting request and one worker. While request A is being applied, B and then C may
// arrive: C overwrites B, and the worker takes only C next. Each request carries the viewport and
// limits known when it came in.
void HostControlReceiver::handleVideoProfileIntent(wire::VeskWire_VideoProfileIntent intent) {
  // The wish to match the display is cleared, not refused, so the rest of the request still
  // applies.
  if (!isNegotiated(VeskCapabilities::displaySizing)) intent.set_match_display(false);
  pendingVideoProfile_ = PendingVideoProfile{std::move(intent), latestViewport_, receiverVideoLimits_};
  if (videoProfileTask_.valid()) return;  // the running worker takes the newest request next
  videoProfileTask_ = videoProfileWorker(receiverGeneration_);
  videoProfileTask_.start(env_.main);
}

// Applies waiting requests one after another until the slot is empty. The generation passed at the
// start ties it to one session state: after a reset it neither sends a result nor clears the task.
runtime::Task<void> HostControlReceiver::videoProfileWorker(std::uint64_t generation) {
  for (;;) {
    const std::stop_token token = co_await runtime::currentStopToken();
    if (token.stop_requested() || receiverGeneration_ != generation || !pendingVideoProfile_) break;
    // The slot is emptied before the wait below, so a request that arrives meanwhile fills it anew
    // and is not erased.
    PendingVideoProfile pending = std::move(*pendingVideoProfile_);
    pendingVideoProfile_.reset();
    // With no handler set, the request is used up without an answer.
    if (!onVideoProfileIntent) continue;
    runtime::Task<wire::VeskWire_AppliedVideoProfile> request =
        onVideoProfileIntent(std::move(pending.intent), pending.viewport, pending.limits);
    wire::VeskWire_AppliedVideoProfile applied = co_await request;
    const std::stop_token after = co_await runtime::currentStopToken();
    // The profile may have taken effect, but its result belongs to a state that has ended and is
    // not sent.
    if (after.stop_requested() || receiverGeneration_ != generation) co_return;
    sendReliable(std::move(applied));
  }
  // When the slot was found empty, nothing has been awaited since that check, so no request can
  // slip in before the task is cleared. In a later generation the member may hold another worker
  // and is left alone.
  if (receiverGeneration_ == generation) videoProfileTask_ = {};
}

// Show-applications is handled first, as it has its own capability and needs no shortcut. Other
// gestures post the resolved shortcut or, for the two desktop steps, may ask the window manager
// instead.
void HostControlReceiver::handleSystemGesture(const VeskWire_Envelope& envelope, runtime::Micros receivedAtMicros) {
  const auto kind = envelope.systemGesture().kind();
  if (kind == wire::SYSTEM_GESTURE_KIND_SHOW_APPLICATIONS) {
    if (!isNegotiated(VeskCapabilities::showApplications)) return;
    // The completion gets a copy of the logger, so it does not need the receiver to be alive.
    runtime::Logger log = inputModeLog_;
    env_.launcher.openApplications([log](bool opened) {
      if (!opened) log.error("application_launcher_open_failed");
    });
    // The receipt confirms that the request arrived; it does not wait for the launcher, whose
    // failure is only logged.
    sendInputReceipt(envelope, receivedAtMicros);
    return;
  }
  const auto gesture = gestureOf(kind);
  if (!gesture || !isNegotiated(VeskCapabilities::systemGestures)) return;
  if (onInputActivity) onInputActivity(media::RetinaFlowActivity::keyboard(), env_.uptime.nowMicros());
  // A navigation still in progress would add its own steps to the user's gesture.
  env_.spacesMonitor.cancelNavigation();
  const auto setting = env_.shortcuts.resolveSystemShortcut(*gesture);
  bool submitted = setting.kind == input::MacSystemShortcutSetting::Kind::enabled;
  // The stepper is the second choice: it is used only if no shortcut is enabled, the gesture is a
  // desktop step, a stepper is set, and the system is known to have no shortcut for it. Next asks
  // for +1, previous for -1.
  if (submitted) {
    injector_->postSystemGesture(*gesture, setting.shortcut);
  } else if (const bool step = *gesture == input::MacSystemGesture::previousDesktop ||
                               *gesture == input::MacSystemGesture::nextDesktop;
             step && desktopStepper_ && env_.shortcuts.systemHasNoShortcut(*gesture)) {
    // No key to post, but the window manager moves between its desktops on request.
    submitted = desktopStepper_(*gesture == input::MacSystemGesture::nextDesktop ? 1 : -1);
  }
  // `submitted` says that a shortcut was posted or a step accepted, not that the desktop has
  // changed. The input receipt below is sent in either case.
  if (isNegotiated(VeskCapabilities::systemGestureResults)) {
    wire::VeskWire_SystemGestureResult result;
    result.set_kind(kind);
    result.set_submitted(submitted);
    sendReliable(std::move(result));
  }
  sendInputReceipt(envelope, receivedAtMicros);
}

// Builds one response that echoes the request's identifier, so the peer can pair them, and sends
// it at the single exit at the end. A reset during any of the waits leaves without a response.
runtime::Task<void> HostControlReceiver::handleClipboardRequest(wire::VeskWire_ClipboardRequest request) {
  wire::VeskWire_ClipboardResponse response;
  response.set_request_id(request.request_id());
  // With the key shortcuts negotiated, a read means the current selection, copied by keystroke;
  // otherwise it means the text already on the clipboard.
  if (request.kind() == wire::CLIPBOARD_REQUEST_KIND_READ_MAC &&
      isNegotiated(VeskCapabilities::clipboardKeyShortcuts)) {
    // Captured before the wait and compared after it, and also checked by the capture itself,
    // which can then give up early.
    const std::uint64_t generation = receiverGeneration_;
    runtime::Task<ClipboardCapture> capturing = env_.clipboard.captureSelection(
        kMaximumClipboardBytes, [this, generation] { return receiverGeneration_ == generation; });
    ClipboardCapture capture = co_await capturing;
    // Nothing is sent for an abandoned capture, so that outcome never reaches the result mapping
    // below.
    if (capture.kind == ClipboardCapture::Kind::abandoned || receiverGeneration_ != generation) co_return;
    if (capture.kind == ClipboardCapture::Kind::success) {
      response.set_result(wire::CLIPBOARD_RESULT_KIND_SUCCESS);
      response.set_text(std::move(capture.text));
    } else {
      response.set_result(capture.kind == ClipboardCapture::Kind::tooLarge ? wire::CLIPBOARD_RESULT_KIND_TOO_LARGE
                                                                           : wire::CLIPBOARD_RESULT_KIND_EMPTY);
    }
  } else if (request.kind() == wire::CLIPBOARD_REQUEST_KIND_READ_MAC) {
    const std::uint64_t generation = receiverGeneration_;
    runtime::Task<ClipboardCapture> reading = env_.clipboard.readText(kMaximumClipboardBytes);
    ClipboardCapture read = co_await reading;
    if (receiverGeneration_ != generation) co_return;
    if (read.kind == ClipboardCapture::Kind::success) {
      response.set_result(wire::CLIPBOARD_RESULT_KIND_SUCCESS);
      response.set_text(std::move(read.text));
    } else {
      // Every outcome other than success and too large is reported as empty.
      response.set_result(read.kind == ClipboardCapture::Kind::tooLarge ? wire::CLIPBOARD_RESULT_KIND_TOO_LARGE
                                                                        : wire::CLIPBOARD_RESULT_KIND_EMPTY);
    }
  } else if (request.kind() == wire::CLIPBOARD_REQUEST_KIND_WRITE_MAC) {
    const std::uint64_t generation = receiverGeneration_;
    runtime::Task<bool> writing = env_.clipboard.replaceText(request.text());
    const bool written = co_await writing;
    // A reset meanwhile ended the session this answer was for.
    if (receiverGeneration_ != generation) co_return;
    // A failed write must not lead to a paste, which would insert the clipboard's old content.
    if (!written) {
      response.set_result(wire::CLIPBOARD_RESULT_KIND_UNAVAILABLE);
    } else {
      // The paste keystroke follows only a finished write, and only for peers that negotiated it.
      // Success therefore speaks for the write, not for the paste.
      if (isNegotiated(VeskCapabilities::clipboardKeyShortcuts)) injector_->postCommandShortcut(input::HIDUsages::v);
      response.set_result(wire::CLIPBOARD_RESULT_KIND_SUCCESS);
    }
  } else {
    // An unknown kind is still answered, so the peer is not left waiting for its identifier.
    response.set_result(wire::CLIPBOARD_RESULT_KIND_UNAVAILABLE);
  }
  sendReliable(std::move(response));
}

}  // namespace vesk::host
