#include "tools/sim-pad/SessionRun.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <ctime>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/input/HIDUsages.h"
#include "core/pad/input/CommittedTextPieces.h"
#include "tools/sim-pad/I420PNG.h"
#include "tools/sim-pad/PadServiceCalls.h"
#include "tools/sim-pad/SimPad.h"
#include "tools/stamp-painter/FrameStampLog.h"
#include "wire/VeskCapabilities.h"

namespace vesk::simpad {

namespace {

std::optional<std::string> hostEndReason(const SimPad& pad) {
  for (const auto& reply : pad.replies()) {
    if (reply.envelope.payloadCase() == wire::Envelope::kSessionControl &&
        reply.envelope.sessionControl().kind() == wire::SESSION_CONTROL_KIND_END) {
      return reply.envelope.sessionControl().reason();
    }
  }
  return std::nullopt;
}

// Asks for the `number`th Space of the newest Spaces state and waits for the host's answer.
std::string switchSpace(SimPad& pad, int number) {
  const auto newestState = [&pad]() -> std::optional<wire::VeskWire_SpacesState> {
    std::optional<wire::VeskWire_SpacesState> state;
    for (const auto& reply : pad.replies()) {
      if (reply.envelope.payloadCase() == wire::Envelope::kSpacesState) state = reply.envelope.spacesState();
    }
    return state;
  };
  runUntil([&] { return pad.stopped() || newestState().has_value(); }, 5000);
  const std::optional<wire::VeskWire_SpacesState> state = newestState();
  if (!state) return "no_spaces_state";
  if (!state->available() || number > state->spaces_size()) return "no_such_space";
  wire::VeskWire_SpaceSwitchRequest request;
  request.set_request_id(1);
  request.set_revision(state->revision());
  request.set_space_id(state->spaces(number - 1).id());
  if (!pad.send(request)) return "not_sent";
  const auto result = [&pad]() -> std::optional<std::string> {
    for (const auto& reply : pad.replies()) {
      if (reply.envelope.payloadCase() == wire::Envelope::kSpaceSwitchResult &&
          reply.envelope.spaceSwitchResult().request_id() == 1) {
        return reply.envelope.spaceSwitchResult().status();
      }
    }
    return std::nullopt;
  };
  // The host answers within its own deadlines (at most 12 s for single moves).
  runUntil([&] { return pad.stopped() || result().has_value(); }, 15'000);
  return result().value_or("no_result");
}

const char* clipboardResultName(wire::VeskWire_ClipboardResultKind kind) {
  switch (kind) {
    case wire::CLIPBOARD_RESULT_KIND_SUCCESS:
      return "success";
    case wire::CLIPBOARD_RESULT_KIND_EMPTY:
      return "empty";
    case wire::CLIPBOARD_RESULT_KIND_TOO_LARGE:
      return "tooLarge";
    case wire::CLIPBOARD_RESULT_KIND_UNAVAILABLE:
      return "unavailable";
    default:
      return "unspecified";
  }
}

// Sends one clipboard request and waits for its response; `meanwhile` runs every 20 ms while
// it waits.
std::optional<wire::VeskWire_ClipboardResponse> clipboardRequest(SimPad& pad, std::uint64_t requestID,
                                                                 wire::VeskWire_ClipboardRequestKind kind,
                                                                 const std::string& text,
                                                                 const std::function<void()>& meanwhile = {}) {
  wire::VeskWire_ClipboardRequest request;
  request.set_request_id(requestID);
  request.set_kind(kind);
  request.set_text(text);
  if (!pad.send(request)) return std::nullopt;
  const auto response = [&pad, requestID]() -> std::optional<wire::VeskWire_ClipboardResponse> {
    for (const auto& reply : pad.replies()) {
      if (reply.envelope.payloadCase() == wire::Envelope::kClipboardResponse &&
          reply.envelope.clipboardResponse().request_id() == requestID) {
        return reply.envelope.clipboardResponse();
      }
    }
    return std::nullopt;
  };
  // The host's copy waits up to about a second for the selection.
  QDeadlineTimer deadline(5000);
  while (!pad.stopped() && !response().has_value() && !deadline.hasExpired()) {
    runUntil([&] { return pad.stopped() || response().has_value(); },
             static_cast<int>(std::min<qint64>(20, std::max<qint64>(1, deadline.remainingTime()))));
    if (meanwhile && !response().has_value()) meanwhile();
  }
  return response();
}

// Sets the host's clipboard (pasted into the focused window), then reads it back through the
// host's copy of its selection.
void clipboardRoundTrip(SimPad& pad, const Options& options, SessionOutcome& outcome) {
  const auto written = clipboardRequest(pad, 101, wire::CLIPBOARD_REQUEST_KIND_WRITE_MAC, *options.clipboard);
  outcome.clipboardWrite = written ? clipboardResultName(written->result()) : "no_response";
  // Time for the paste to land before the copy.
  runUntil([&] { return pad.stopped(); }, 500);
  // With an input stream asked for, pointer moves (each with a scroll latency probe) go on while
  // the host copies: its answers to them show whether the copy held the host up.
  int step = 0;
  const std::pair<double, double> centre = options.click.value_or(std::make_pair(0.5, 0.5));
  const double centreX = centre.first;
  const double centreY = centre.second;
  const auto move = [&pad, &step, centreX, centreY] {
    const double angle = 0.3 * step++;
    wire::VeskWire_PointerMotion motion;
    motion.set_normalized_x(std::clamp(centreX + 0.01 * std::cos(angle), 0.0, 1.0));
    motion.set_normalized_y(std::clamp(centreY + 0.01 * std::sin(angle), 0.0, 1.0));
    pad.send(motion, false);
    wire::VeskWire_ScrollEvent scroll;
    scroll.set_delta_y(step % 2 == 0 ? 1.0 : -1.0);
    scroll.set_latency_probe(true);
    pad.send(scroll, false);
  };
  pad.markReceipts();
  QElapsedTimer reading;
  reading.start();
  const auto read = clipboardRequest(pad, 102, wire::CLIPBOARD_REQUEST_KIND_READ_MAC, "",
                                     options.pointerMovesPerSecond > 0 ? std::function<void()>(move) : nullptr);
  outcome.clipboardReadMillis = reading.elapsed();
  // Receipts of the last moves may still be on their way.
  runUntil([&] { return pad.stopped(); }, 200);
  outcome.receiptsDuringClipboardRead = pad.receiptsSinceMark();
  outcome.longestReceiptMillisDuringClipboardRead = static_cast<double>(pad.longestRoundTripSinceMark()) / 1000.0;
  outcome.clipboardRead = read ? clipboardResultName(read->result()) : "no_response";
  if (read && read->result() == wire::CLIPBOARD_RESULT_KIND_SUCCESS) outcome.clipboardReadBack = read->text();
}

// Sends the desktop gesture named `gesture` and waits for the host's answer to it (the answers
// carry no request number: the next answer of the gesture's kind is its answer).
std::string sendSystemGesture(SimPad& pad, const std::string& gesture) {
  static const std::pair<const char*, wire::VeskWire_SystemGestureKind> kinds[] = {
      {"previousDesktop", wire::SYSTEM_GESTURE_KIND_PREVIOUS_DESKTOP},
      {"nextDesktop", wire::SYSTEM_GESTURE_KIND_NEXT_DESKTOP},
      {"missionControl", wire::SYSTEM_GESTURE_KIND_MISSION_CONTROL},
      {"applicationWindows", wire::SYSTEM_GESTURE_KIND_APPLICATION_WINDOWS},
      {"showApplications", wire::SYSTEM_GESTURE_KIND_SHOW_APPLICATIONS}};
  const auto found = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) { return gesture == k.first; });
  if (found == std::end(kinds)) return gesture + " unknown";
  const wire::VeskWire_SystemGestureKind kind = found->second;
  const auto answers = [&pad, kind] {
    std::vector<bool> submitted;
    for (const auto& reply : pad.replies()) {
      if (reply.envelope.payloadCase() == wire::Envelope::kSystemGestureResult &&
          reply.envelope.systemGestureResult().kind() == kind) {
        submitted.push_back(reply.envelope.systemGestureResult().submitted());
      }
    }
    return submitted;
  };
  const std::size_t before = answers().size();
  wire::VeskWire_SystemGesture message;
  message.set_kind(kind);
  if (!pad.send(message)) return gesture + " not_sent";
  runUntil([&] { return pad.stopped() || answers().size() > before; }, 5000);
  const std::vector<bool> after = answers();
  if (after.size() <= before) return gesture + " no_result";
  return gesture + (after[before] ? " submitted" : " not_submitted");
}

// Asks for input mode `mode` as request `requestID` and waits for the host's answer to it.
std::string switchInputMode(SimPad& pad, const std::string& mode, std::uint64_t requestID) {
  wire::VeskWire_InputModeIntent intent;
  intent.set_value(mode == "japanese" ? wire::INPUT_MODE_INTENT_VALUE_JAPANESE : wire::INPUT_MODE_INTENT_VALUE_LATIN);
  intent.set_request_id(requestID);
  if (!pad.send(intent)) return mode + " not_sent";
  const auto answer = [&pad, requestID]() -> std::optional<wire::VeskWire_ObservedInputMode> {
    for (const auto& reply : pad.replies()) {
      if (reply.envelope.payloadCase() == wire::Envelope::kObservedInputMode &&
          reply.envelope.observedInputMode().request_id() == requestID) {
        return reply.envelope.observedInputMode();
      }
    }
    return std::nullopt;
  };
  runUntil([&] { return pad.stopped() || answer().has_value(); }, 5000);
  const std::optional<wire::VeskWire_ObservedInputMode> observed = answer();
  if (!observed) return mode + " no_answer";
  const char* seen = observed->value() == wire::INPUT_MODE_LATIN      ? "latin"
                     : observed->value() == wire::INPUT_MODE_JAPANESE ? "japanese"
                                                                      : "uncertain";
  return mode + " " + seen + (observed->applied() ? " applied " : " not_applied ") + observed->source_id();
}

// The text as committed text, in as many messages as the host's length limit asks for.
void sendCommittedText(SimPad& pad, const std::string& text) {
  for (const std::string& piece : pad::committedTextPieces(text)) {
    wire::VeskWire_KeyEvent key;
    key.set_committed_text(piece);
    key.set_is_down(false);
    pad.send(key);
  }
}

// One press and release of the primary button at `point` (normalised 0..1).
void click(SimPad& pad, std::pair<double, double> point) {
  for (const bool down : {true, false}) {
    wire::VeskWire_PointerButton button;
    button.set_button(0);
    button.set_is_down(down);
    button.set_normalized_x(point.first);
    button.set_normalized_y(point.second);
    button.set_click_count(1);
    pad.send(button);
    runUntil([&] { return pad.stopped(); }, 50);
  }
}

// A steady stream of input until `endMillis` or until the session stops, so that the round-trip
// figures rest on many receipts: pointer moves on a small circle around the click point, each with
// a scroll latency probe, and every two seconds Return and the text again (so the typed line stays
// the text).
void streamInput(SimPad& pad, const Options& options, const std::function<std::int64_t()>& nowMillis,
                 std::int64_t endMillis) {
  const std::pair<double, double> centre = options.click.value_or(std::make_pair(0.5, 0.5));
  const double centreX = centre.first;
  const double centreY = centre.second;
  const std::int64_t period = std::max(1, 1000 / options.pointerMovesPerSecond);
  std::int64_t next = nowMillis();
  std::int64_t nextText = next + 2000;
  int step = 0;
  while (!pad.stopped() && nowMillis() < endMillis) {
    runUntil([&] { return pad.stopped(); }, static_cast<int>(std::clamp<std::int64_t>(next - nowMillis(), 0, period)));
    if (pad.stopped() || nowMillis() >= endMillis) break;
    next += period;
    const double angle = 0.3 * step++;
    wire::VeskWire_PointerMotion motion;
    motion.set_normalized_x(std::clamp(centreX + 0.01 * std::cos(angle), 0.0, 1.0));
    motion.set_normalized_y(std::clamp(centreY + 0.01 * std::sin(angle), 0.0, 1.0));
    pad.send(motion, false);
    // Pointer moves get no receipt: a one-line scroll, up and down in turn, asks for one.
    wire::VeskWire_ScrollEvent scroll;
    scroll.set_delta_y(step % 2 == 0 ? 1.0 : -1.0);
    scroll.set_latency_probe(true);
    pad.send(scroll, false);
    if (!options.text.empty() && nowMillis() >= nextText) {
      nextText += 2000;
      for (const bool down : {true, false}) {
        wire::VeskWire_KeyEvent key;
        key.set_hid_usage(input::HIDUsages::returnKey);
        key.set_is_down(down);
        pad.send(key);
      }
      sendCommittedText(pad, options.text);
    }
  }
}

}  // namespace

// The host's answer to the profile request `requestID`, waited for up to 10 s.
std::optional<wire::VeskWire_AppliedVideoProfile> awaitProfileAnswer(SimPad& pad, std::uint64_t requestID) {
  const auto answer = [&]() -> std::optional<wire::VeskWire_AppliedVideoProfile> {
    for (const auto& reply : pad.replies()) {
      if (reply.envelope.payloadCase() == wire::Envelope::kAppliedVideoProfile &&
          reply.envelope.appliedVideoProfile().request_id() == requestID) {
        return reply.envelope.appliedVideoProfile();
      }
    }
    return std::nullopt;
  };
  runUntil([&] { return pad.stopped() || answer().has_value(); }, 10'000);
  return answer();
}

// Announces the viewport (the picture's size in points, scale 1) and asks for the retina profile,
// whose still pictures the detail plane sharpens, then waits up to 90 s for a detail
// generation to become sharp (the host first waits for a link that has been healthy for a while).
void openDetailPlane(SimPad& pad, std::size_t number, SessionOutcome& outcome) {
  constexpr int waitMillis = 90'000;
  runUntil([&] { return pad.stopped() || pad.lastFrame().has_value(); }, 5000);
  const auto width = static_cast<std::uint32_t>(pad.lastFrame() ? pad.lastFrame()->width : 1280);
  const auto height = static_cast<std::uint32_t>(pad.lastFrame() ? pad.lastFrame()->height : 800);
  if (pad.sendViewport(width, height, 1.0) == 0) return;
  const std::uint64_t requestID = 1000 + number;
  wire::VeskWire_VideoProfileIntent intent;
  intent.set_request_id(requestID);
  intent.set_profile(wire::VIDEO_PROFILE_RETINA);
  if (!pad.send(intent)) return;
  const std::optional<wire::VeskWire_AppliedVideoProfile> applied = awaitProfileAnswer(pad, requestID);
  if (applied) outcome.retinaProfileStatus = applied->status();
  // A host that did not take the plane announces nothing: no reason to wait.
  if (!pad.detailPlane() || !pad.detailPlane()->negotiated()) return;
  runUntil([&] { return pad.stopped() || pad.firstDetailGenerationAtMicros() != 0; }, waitMillis);
  if (pad.firstDetailGenerationAtMicros() == 0) return;
  outcome.firstDetailGenerationMillis =
      static_cast<double>(pad.firstDetailGenerationAtMicros() - pad.connectedAtMicros()) / 1000.0;
  std::printf("session %zu: detail generation sharp %.1f ms after connecting\n", number,
              *outcome.firstDetailGenerationMillis);
  std::fflush(stdout);
}

namespace {

// The session the service gave: its identifier and the host's published key, which its offers
// must verify with (without it no offer is taken).
struct GrantedSession {
  runtime::Uuid id;
  session::P256PublicJWK hostPublicKey;
};

// Asks for a session (the host may need a moment to come online after claiming, or to finish
// tearing down the one before). None, with the reason in `outcome.error`.
std::optional<GrantedSession> requestSession(Tablet& tablet, SessionOutcome& outcome) {
  const Options& options = tablet.options;
  Reply session;
  QDeadlineTimer sessionDeadline(30'000);
  do {
    session = call(tablet.network, options.apiBaseURL, "POST", "/v1/pad/sessions", tablet.token, {{"purpose", "demo"}});
    if (session.status == 409) runUntil([] { return false; }, 250);
  } while (session.status == 409 && !sessionDeadline.hasExpired());
  if (session.status != 200) {
    outcome.error = "no session";
    return std::nullopt;
  }
  const std::optional<runtime::Uuid> sessionID =
      runtime::Uuid::parse(session.body.value("sessionID").toString().toStdString());
  if (!sessionID) {
    outcome.error = "the session reply has no session identifier";
    return std::nullopt;
  }
  const QJsonObject hostKey = session.body.value("hostPublicKeyJWK").toObject();
  session::P256PublicJWK hostPublicKey;
  if (hostKey.isEmpty() ||
      !session::P256PublicJWK::fromJSON(
          nlohmann::json::parse(QJsonDocument(hostKey).toJson(QJsonDocument::Compact).toStdString(), nullptr, false),
          hostPublicKey)) {
    outcome.error = "the session reply does not carry the host's public key (hostPublicKeyJWK); refusing to connect";
    return std::nullopt;
  }
  return GrantedSession{*sessionID, hostPublicKey};
}

// The simulated tablet for `granted`, as the options ask for it.
SimPadOptions padOptionsFor(const Tablet& tablet, const GrantedSession& granted) {
  const Options& options = tablet.options;
  SimPadOptions padOptions;
  padOptions.executor = &tablet.executor;
  padOptions.factory = tablet.factory;
  padOptions.sessionID = granted.id;
  padOptions.hostPublicKey = granted.hostPublicKey;
  padOptions.withPixels = !options.png.isEmpty() || tablet.stamps;
  padOptions.candidatesBeforeAnswer = options.candidatesBeforeAnswer;
  padOptions.endOfCandidates = options.endOfCandidates;
  padOptions.answerHold = std::chrono::milliseconds(options.answerHoldMillis);
  padOptions.wantsSystemAudio = options.audio;
  padOptions.detailPlane = options.detailPlane;
  if (options.screen) {
    padOptions.capabilities.set_max_width(static_cast<std::uint32_t>(options.screen->first));
    padOptions.capabilities.set_max_height(static_cast<std::uint32_t>(options.screen->second));
  }
  if (options.detailPlane) {
    padOptions.capabilities.set_bits(padOptions.capabilities.bits() | wire::VeskCapabilities::detailPlane.rawValue);
  }
  padOptions.playsStereoAudio = options.audio;
  padOptions.answersStereoAudio = options.audio;
  QString wsBase = options.apiBaseURL;
  wsBase.replace(0, 4, "ws");
  padOptions.signalingRequest.url =
      (wsBase + "/v1/sessions/" + QString::fromStdString(granted.id.uppercaseString()) + "/ws").toStdString();
  padOptions.signalingRequest.setHeader("authorization", "Bearer " + tablet.token.toStdString());
  padOptions.signalingRequest.timeout = std::chrono::milliseconds(20000);
  return padOptions;
}

// What the tablet has shown of the video: whether any came, the picture's size and how often
// that size changed.
struct ShownVideo {
  bool announced = false;
  std::pair<int, int> size{0, 0};
  int sizeChanges = 0;
};

// Writes the stamp painted into a decoded frame, with the frame's times through the receiver.
void writeFrameStamp(Tablet& tablet, const SimPad& pad, const platform::webrtc::ReceivedVideoFrame& frame) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto decodedMicros =
      static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  const stamp::FrameStampImage image{stamp::FramePixelFormat::i420, frame.pixels->width, frame.pixels->height,
                                     frame.pixels->y.data(), frame.pixels->width};
  if (const auto reading = tablet.stampReader.read(image)) {
    stamp::FrameStampDecode decode(reading->counter, decodedMicros);
    if (const auto& timing = pad.frameTiming();
        timing && timing->firstPacketReceivedMicros && *timing->firstPacketReceivedMicros > 0 &&
        timing->decodedMicros > 0) {
      decode.receivedMicros = static_cast<std::uint64_t>(*timing->firstPacketReceivedMicros);
      decode.rtpTimestamp = timing->rtpTimestamp;
      decode.decoderOutputMicros = static_cast<std::uint64_t>(timing->decodedMicros);
    }
    tablet.stamps->write(QByteArray::fromStdString(stamp::formatFrameStampDecode(decode)));
  }
}

// Follows the decoded frames into `shown`, says on standard output when video starts and at
// each size the picture takes, and writes each frame's stamp when stamps are asked for.
// `shown` outlives the pad's callback.
void watchDecodedFrames(Tablet& tablet, SimPad& pad, ShownVideo& shown, std::size_t number) {
  // The pad owns this callback, so a plain pointer to it lives as long as the callback does.
  pad.onDecodedFrame = [&tablet, &shown, number, pad = &pad](const platform::webrtc::ReceivedVideoFrame& frame) {
    if (!shown.announced) {
      // For scripts that act on a session once video flows.
      shown.announced = true;
      std::printf("session %zu: receiving video\n", number);
      std::fflush(stdout);
    }
    if (std::make_pair(frame.width, frame.height) != shown.size) {
      // For scripts that time how soon the video follows a display change (CLOCK_MONOTONIC).
      if (shown.size.first != 0) ++shown.sizeChanges;
      shown.size = {frame.width, frame.height};
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::printf("session %zu: frame %dx%d at %.6f\n", number, frame.width, frame.height,
                  static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
      std::fflush(stdout);
    }
    if (!tablet.stamps || !frame.pixels) return;
    writeFrameStamp(tablet, *pad, frame);
  };
}

// Asks for `profile` and waits up to 10 s for the answer.
void askForProfile(SimPad& pad, wire::VeskWire_VideoProfile profile, std::size_t number, SessionOutcome& outcome) {
  const std::uint64_t requestID = 2000 + number;
  wire::VeskWire_VideoProfileIntent intent;
  intent.set_request_id(requestID);
  intent.set_profile(profile);
  if (!pad.send(intent)) return;
  const std::optional<wire::VeskWire_AppliedVideoProfile> applied = awaitProfileAnswer(pad, requestID);
  if (applied) {
    outcome.appliedVideoProfile = applied;
    std::printf("session %zu: profile %d applied (%s) at %ux%u\n", number, static_cast<int>(applied->applied_profile()),
                applied->status().c_str(), applied->capture_width(), applied->capture_height());
    std::fflush(stdout);
  }
}

// Asks for the display to fit the viewport, then waits for the answer and for video at the
// answered size.
void fitDisplay(SimPad& pad, const Options& options, std::size_t number, SessionOutcome& outcome) {
  wire::VeskWire_VideoProfileIntent intent;
  intent.set_request_id(number);
  intent.set_profile(wire::VIDEO_PROFILE_BALANCED);
  intent.set_match_display(true);
  intent.set_display_width_points(static_cast<std::uint32_t>(options.displaySize->first));
  intent.set_display_height_points(static_cast<std::uint32_t>(options.displaySize->second));
  intent.set_prefer_display_aspect_ratio(true);
  if (pad.send(intent)) {
    runUntil([&] { return pad.stopped() || pad.firstReply(wire::Envelope::kAppliedVideoProfile).has_value(); },
             10'000);
  }
  if (const auto reply = pad.firstReply(wire::Envelope::kAppliedVideoProfile)) {
    const wire::VeskWire_AppliedVideoProfile applied = reply->envelope.appliedVideoProfile();
    outcome.appliedVideoProfile = applied;
    const auto atAnsweredSize = [&] {
      return pad.lastFrame() && pad.lastFrame()->width == static_cast<int>(applied.capture_width()) &&
             pad.lastFrame()->height == static_cast<int>(applied.capture_height());
    };
    runUntil([&] { return pad.stopped() || atAnsweredSize(); }, 10'000);
    if (atAnsweredSize()) outcome.resizedFrame = std::make_pair(pad.lastFrame()->width, pad.lastFrame()->height);
  }
}

// The input the options script, after a second of video: a click, then the text (the tablet's
// latency window times each one's receipt), the clipboard round trip, a Space switch, the
// desktop gestures and the input modes, each waiting for the host's answer.
void sendScriptedInput(SimPad& pad, const Options& options, SessionOutcome& outcome) {
  runUntil([&] { return pad.stopped(); }, 1000);
  if (options.click) {
    click(pad, *options.click);
    runUntil([&] { return pad.stopped(); }, 300);
  }
  for (int tap = 0; tap < options.keyTaps && !pad.stopped(); ++tap) {
    for (const bool down : {true, false}) {
      wire::VeskWire_KeyEvent key;
      key.set_hid_usage(4);
      key.set_is_down(down);
      if (down) {
        outcome.keyTapSentMicros.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count());
        // Also at once: a script may end the session before the report is written.
        std::printf("key tap sent at %lld\n", static_cast<long long>(outcome.keyTapSentMicros.back()));
        std::fflush(stdout);
      }
      pad.send(key);
    }
    runUntil([&] { return pad.stopped(); }, 200);
  }
  for (int round = 0; round < options.textRounds && !options.text.empty(); ++round) {
    sendCommittedText(pad, options.text);
  }
  // Before any Space switch, while the window that was typed into still has the focus.
  if (options.clipboard) clipboardRoundTrip(pad, options, outcome);
  if (options.switchSpace) outcome.spaceSwitchStatus = switchSpace(pad, *options.switchSpace);
  for (const std::string& gesture : options.systemGestures) {
    outcome.systemGestureResults.push_back(sendSystemGesture(pad, gesture));
    // The window manager carries the gesture out a moment after the keys went in.
    runUntil([&] { return pad.stopped(); }, 500);
  }
  for (std::size_t i = 0; i < options.inputModes.size(); ++i) {
    outcome.inputModeResults.push_back(switchInputMode(pad, options.inputModes[i], i + 1));
  }
}

// Lets the session run for `waitMillis` or until it stops, streaming input or clicking
// meanwhile when the options ask for it.
void keepSessionRunning(Tablet& tablet, SimPad& pad, int waitMillis) {
  const Options& options = tablet.options;
  if (options.pointerMovesPerSecond > 0) {
    streamInput(pad, options, [&] { return tablet.millisSinceStart(); }, tablet.millisSinceStart() + waitMillis);
  } else if (options.click && options.clickEveryMillis > 0) {
    const std::int64_t endMillis = tablet.millisSinceStart() + waitMillis;
    while (!pad.stopped() && tablet.millisSinceStart() < endMillis) {
      runUntil([&] { return pad.stopped(); },
               static_cast<int>(std::min<std::int64_t>(options.clickEveryMillis, endMillis - tablet.millisSinceStart())));
      if (pad.stopped() || tablet.millisSinceStart() >= endMillis) break;
      click(pad, *options.click);
    }
  } else {
    runUntil([&] { return pad.stopped(); }, waitMillis);
  }
}

// While the session runs: the audio heard and its packets, and the bytes received.
void gatherReceivedMedia(Tablet& tablet, SimPad& pad, std::uint64_t audibleAtStart, SessionOutcome& outcome) {
  if (tablet.audioMeter && !pad.stopped()) {
    // Audio starts a moment after the tablet asks for it; a short session may end before a second
    // of it has played, so wait for that second (bounded) before measuring.
    runUntil([&] { return pad.stopped() || tablet.audioMeter->audibleChunks() >= audibleAtStart + 100; }, 10'000);
    outcome.audioHeard = tablet.audioMeter->levels();
    std::optional<std::optional<std::uint64_t>> packets;
    pad.requestAudioPacketsReceived([&packets](std::optional<std::uint64_t> received) { packets = received; });
    runUntil([&] { return packets.has_value(); }, 3000);
    if (packets && *packets) outcome.audioPackets = *packets;
  }
  if (!pad.stopped()) {
    std::optional<std::optional<std::uint64_t>> bytes;
    pad.requestBytesReceived([&bytes](std::optional<std::uint64_t> received) { bytes = received; });
    runUntil([&] { return bytes.has_value(); }, 3000);
    if (bytes) outcome.bytesReceived = *bytes;
  }
}

// Ends the session the way `endedBy` says and stops the pad.
void endSession(SimPad& pad, EndedBy endedBy, SessionOutcome& outcome) {
  if (endedBy == EndedBy::pad && !pad.stopped()) {
    // Let go of anything still held, end the session and wait for the host's acknowledgement.
    pad.releaseHeldInputs();
    wire::VeskWire_SessionControl end;
    end.set_kind(wire::SESSION_CONTROL_KIND_END);
    end.set_reason("session_end");
    pad.send(end);
    runUntil([&] { return pad.stopped(); }, 3000);
  }
  pad.stop();
  if (endedBy == EndedBy::host) {
    outcome.hostEndReason = hostEndReason(pad);
    if (!outcome.hostEndReason) outcome.error = "the host did not end the session";
  }
}

// What the detail plane received and decoded.
void gatherDetailPlane(const media::PadDetailPlane& detail, SessionOutcome& outcome) {
  outcome.detailPlaneNegotiated = detail.negotiated();
  outcome.detailGenerationsAccepted = detail.acceptedGenerations();
  outcome.detailGenerationsRefused = detail.refusedGenerations();
  outcome.detailWithdrawals = detail.withdrawals();
  outcome.detailTilesAccepted = detail.acceptedTiles();
  outcome.detailTilesRefused = detail.refusedTiles();
  outcome.detailGenerationsSharp = detail.completedGenerations();
  outcome.detailTilesDecoded = detail.decodedTiles();
  outcome.detailTilesUndecodable = detail.undecodableTiles();
  for (const media::PadDetailDecodedTile& tile : detail.decodedTileRecords()) {
    char line[96];
    std::snprintf(line, sizeof line, "%llu %lld %lld %lld %lld %08x", static_cast<unsigned long long>(tile.generation),
                  static_cast<long long>(tile.region.x), static_cast<long long>(tile.region.y),
                  static_cast<long long>(tile.region.width), static_cast<long long>(tile.region.height),
                  static_cast<unsigned>(tile.pixelChecksum));
    outcome.detailDecodedTiles.emplace_back(line);
  }
  if (const auto sharp = detail.lastTimeToSharpMicros()) {
    outcome.detailTimeToSharpMillis = static_cast<double>(*sharp) / 1000.0;
  }
}

// What the stopped pad's own rules saw, the cursor images and the last picture (written as a
// PNG when the options name one).
void gatherPadFigures(SimPad& pad, const Options& options, SessionOutcome& outcome) {
  if (const media::PadDetailPlane* detail = pad.detailPlane()) gatherDetailPlane(*detail, outcome);
  outcome.inputLatency = pad.inputLatency();
  outcome.releasesAtEnd = pad.releasesSentAtStop();
  outcome.livenessRecoveries = pad.livenessRecoveries();
  if (const auto action = pad.lastLivenessRecovery()) {
    outcome.lastLivenessRecovery =
        *action == media::VideoLivenessWatchdog::RecoveryAction::rebuildRenderer ? "rebuildRenderer"
                                                                                  : "restartMediaSource";
  }
  for (const auto& reply : pad.replies()) {
    if (reply.envelope.payloadCase() != wire::Envelope::kCursorShape) continue;
    ++outcome.cursorShapes;
    outcome.cursorWidth = reply.envelope.cursorShape().width_points();
    outcome.cursorHeight = reply.envelope.cursorShape().height_points();
  }
  if (pad.lastFrame()) {
    outcome.frameWidth = pad.lastFrame()->width;
    outcome.frameHeight = pad.lastFrame()->height;
  }
  if (!options.png.isEmpty() && pad.lastFrame() && pad.lastFrame()->pixels) {
    outcome.pngWritten = writeI420AsPNG(*pad.lastFrame()->pixels, options.png);
  }
}

}  // namespace

SessionOutcome runSession(Tablet& tablet, EndedBy endedBy, std::size_t number) {
  const Options& options = tablet.options;
  SessionOutcome outcome;
  outcome.endedBy = endedBy;

  const auto connectStarted = tablet.millisSinceStart();
  const std::optional<GrantedSession> granted = requestSession(tablet, outcome);
  if (!granted) return outcome;
  auto made = SimPad::make(padOptionsFor(tablet, *granted));
  if (!made.ok()) {
    outcome.error = "cannot make the tablet";
    return outcome;
  }
  std::shared_ptr<SimPad> pad = made.value();
  ShownVideo shown;
  watchDecodedFrames(tablet, *pad, shown, number);
  pad->start();

  // The stack makes its sockets as it gathers candidates; each gets the larger buffer as soon as
  // it appears, before any video comes.
  std::optional<ReceiveBufferEnlarger> enlarger;
  if (options.receiveBufferBytes > 0) enlarger.emplace(options.receiveBufferBytes);
  outcome.connected = runUntil(
      [&] {
        if (enlarger) enlarger->sweep();
        return pad->connectionState() == platform::webrtc::PeerConnectionState::connected || pad->stopped();
      },
      30'000);
  if (enlarger) enlarger->sweep();
  outcome.connected = outcome.connected && !pad->stopped();
  outcome.offerVerified = pad->offerVerified();
  if (!outcome.connected) {
    outcome.error = "not connected: " + pad->lastError();
    pad->onDecodedFrame = nullptr;
    return outcome;
  }
  outcome.connectMillis = tablet.millisSinceStart() - connectStarted;
  outcome.answerToConnectedMillis =
      static_cast<double>(pad->connectedAtMicros() - pad->answerSentAtMicros()) / 1000.0;
  outcome.remoteCandidatesBeforeAnswer = pad->remoteCandidatesBeforeAnswer();
  const std::uint64_t audibleAtStart = tablet.audioMeter ? tablet.audioMeter->audibleChunks() : 0;
  runUntil([&] { return pad->firstReply(wire::Envelope::kCapabilities).has_value(); }, 5000);
  if (options.detailPlane) openDetailPlane(*pad, number, outcome);
  if (options.displaySize) fitDisplay(*pad, options, number, outcome);
  if (options.videoProfile) askForProfile(*pad, *options.videoProfile, number, outcome);
  if (options.clickOnResize) {
    // Wait for the picture to change size, then click on the new picture.
    runUntil([&] { return pad->stopped() || shown.sizeChanges > 0; }, options.seconds * 1000);
    if (shown.sizeChanges > 0) {
      click(*pad, *options.clickOnResize);
      std::printf("session %zu: clicked after the resize\n", number);
      std::fflush(stdout);
    }
  }

  const int framesBefore = pad->decodedFrames();
  const auto receiveStarted = tablet.millisSinceStart();
  sendScriptedInput(*pad, options, outcome);
  // The tablet's own end comes after the given time; the host's whenever it chooses (bounded so
  // that a host that never ends does not keep the tablet forever).
  keepSessionRunning(tablet, *pad, endedBy == EndedBy::pad ? options.seconds * 1000 : 120'000);
  const auto receiveMillis = std::max<std::int64_t>(1, tablet.millisSinceStart() - receiveStarted);
  outcome.frames = pad->decodedFrames();
  outcome.framesPerSecond =
      static_cast<double>(outcome.frames - framesBefore) * 1000.0 / static_cast<double>(receiveMillis);
  // While the session's sockets are still open.
  outcome.udpSockets = udpSocketFigures();
  gatherReceivedMedia(tablet, *pad, audibleAtStart, outcome);

  endSession(*pad, endedBy, outcome);
  gatherPadFigures(*pad, options, outcome);
  pad->onDecodedFrame = nullptr;
  pad.reset();
  runUntil([] { return false; }, 200);
  return outcome;
}

}  // namespace vesk::simpad
