/*
 * Builds the host's outgoing control messages and pushes each one through sendReliable, which
 * wraps the payload in an envelope with the session ID, the next sequence number and the current
 * uptime, then gives the bytes to the data channel. The senders differ in what they check first:
 * some need a negotiated capability, some a channel with little data waiting, and the others rely
 * on sendReliable refusing while there is no session. Nothing here queues or retries, so a message
 * that cannot go out is dropped and only the bool senders tell their caller.
 */
#include <limits>

#include "Vesk_Desktop_Host/control/HostControlReceiver.h"
#include "wire/EnvelopeConstruction.h"
#include "wire/HostCapabilities.h"

// The host's replies to the tablet on the reliable channel, with their own sequence numbers.

namespace vesk::host {

using platform::webrtc::DataChannelState;
using wire::VeskCapabilities;
using namespace std::chrono_literals;

namespace {

// There is no default label, so a compiler that checks enum switches can point out a mode added
// later. A value outside the enum also ends as uncertain.
wire::VeskWire_InputMode wireMode(input::ObservedInputMode mode) {
  switch (mode) {
    case input::ObservedInputMode::latin:
      return wire::INPUT_MODE_LATIN;
    case input::ObservedInputMode::japanese:
      return wire::INPUT_MODE_JAPANESE;
    case input::ObservedInputMode::uncertain:
      break;
  }
  return wire::INPUT_MODE_UNCERTAIN;
}

}  // namespace

bool HostControlReceiver::sendReliable(wire::VeskWire_Envelope::OneOf_Payload payload, std::uint64_t viewportEpoch) {
  if (!expectedSessionID_) return false;
  // The number is used up before encoding and channel lookup, so a failed send leaves a gap: if 7
  // went out and the next message cannot be encoded, the one after it carries 9. A call without a
  // session uses no number.
  ++outboundSequence_;
  const auto envelope = wire::makeEnvelope(*expectedSessionID_, outboundSequence_, env_.uptime.nowMicros(),
                                           viewportEpoch, localCapabilities_, std::move(payload));
  const auto bytes = envelope.encoded();
  if (!bytes) return false;
  // Locking holds the channel for the length of the send; a channel that is already gone makes the
  // call fail.
  const auto channel = reliableChannel_.lock();
  if (!channel) return false;
  return channel->send(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), true);
}

void HostControlReceiver::sendSessionEnd(const std::string& reason) {
  wire::VeskWire_SessionControl control;
  control.set_kind(wire::SESSION_CONTROL_KIND_END);
  control.set_reason(reason);
  sendReliable(std::move(control));
}

void HostControlReceiver::sendHostCapabilities() {
  wire::VeskWire_Capabilities capabilities = wire::hostCapabilities(env_.buildNumber, minimumPadBuild_);
  // Overwrites the bits with the same localCapabilities_ that sendReliable puts in the envelope,
  // so message and envelope cannot disagree.
  capabilities.set_bits(localCapabilities_.rawValue);
  sendReliable(std::move(capabilities));
}

// Echoes the sequence and send time of the tablet's message, together with the time the host spent
// on it. Envelopes with a send time of 0 get no receipt.
void HostControlReceiver::sendInputReceipt(const wire::VeskWire_Envelope& envelope, runtime::Micros receivedAtMicros) {
  if (!isNegotiated(VeskCapabilities::inputReceipts) || envelope.monotonicMicros() == 0) return;
  const runtime::Micros now = env_.uptime.nowMicros();
  wire::VeskWire_InputReceipt receipt;
  receipt.set_input_sequence(envelope.sequence());
  receipt.set_sender_monotonic_micros(envelope.monotonicMicros());
  // Received at 1000 and now 1400 gives 400. A clock reading before the receive time counts as 0
  // and not as a negative or wrapped difference.
  const runtime::Micros processing = now >= receivedAtMicros ? now - receivedAtMicros : 0;
  receipt.set_host_processing_micros(processing);
  // The callback hears of the processing time only when the receipt was accepted by the channel.
  if (sendReliable(std::move(receipt)) && onInputReceipt) onInputReceipt(processing);
}

// Answers one request, whose ID goes back with the result. The applied flag and the source details
// are set only on success; a mismatch reports just the mode that was observed. The status text
// goes to the log and not into the message.
void HostControlReceiver::reportInputModeResult(const input::ApplyResult& result, std::uint64_t requestID) {
  wire::VeskWire_ObservedInputMode message;
  message.set_request_id(requestID);
  const char* status = "failed";
  if (const auto* applied = result.asApplied()) {
    status = "applied";
    message.set_value(wireMode(applied->snapshot.mode));
    message.set_source_id(applied->snapshot.sourceID.value_or(""));
    message.set_language(applied->snapshot.language.value_or(""));
    message.set_input_mode_id(applied->snapshot.inputModeID.value_or(""));
    message.set_applied(true);
  } else if (result.asUnavailable()) {
    status = "unavailable";
    message.set_value(wire::INPUT_MODE_UNCERTAIN);
  } else if (const auto* mismatch = result.asMismatch()) {
    status = "mismatch";
    message.set_value(wireMode(mismatch->observed.mode));
  } else {
    message.set_value(wire::INPUT_MODE_UNCERTAIN);
  }
  inputModeLog_.info("input_mode_result status=%{public}s", status);
  sendReliable(std::move(message));
}

// Reports a mode without a request behind it, hence the request ID 0. The session check comes
// first to spare building a message that sendReliable would refuse.
void HostControlReceiver::sendObservedInputMode(const input::InputSourceSnapshot& snapshot) {
  if (!expectedSessionID_) return;
  wire::VeskWire_ObservedInputMode message;
  message.set_value(wireMode(snapshot.mode));
  message.set_source_id(snapshot.sourceID.value_or(""));
  message.set_language(snapshot.language.value_or(""));
  message.set_input_mode_id(snapshot.inputModeID.value_or(""));
  message.set_request_id(0);
  message.set_applied(true);
  sendReliable(std::move(message));
}

// The limit is exclusive: with a limit of 4096, exactly 4096 waiting bytes are already too many.
bool HostControlReceiver::channelAccepts(std::uint64_t maximumBufferedBytes) const {
  const auto channel = reliableChannel_.lock();
  return channel && channel->state() == DataChannelState::open && channel->bufferedAmount() < maximumBufferedBytes;
}

bool HostControlReceiver::sendSpacesState(const wire::VeskWire_SpacesState& state) {
  if (!channelAccepts(4096)) return false;
  return sendReliable(state);
}

void HostControlReceiver::sendSpaceSwitchResult(const wire::VeskWire_SpaceSwitchResult& result) {
  sendReliable(result);
}

bool HostControlReceiver::sendCursorShape(const input::RemoteCursorSnapshot& snapshot) {
  // The limit is lower than for the spaces state, so a cursor image gives way sooner. When this
  // false reaches MacCursorObserver as its handler's result, the same shape is offered again at
  // the next pass.
  if (!isNegotiated(VeskCapabilities::cursorShape) || !channelAccepts(1024)) return false;
  wire::VeskWire_CursorShape shape;
  shape.set_png(std::string(snapshot.png().begin(), snapshot.png().end()));
  shape.set_width_points(snapshot.width());
  shape.set_height_points(snapshot.height());
  shape.set_hotspot_x(snapshot.hotspotX());
  shape.set_hotspot_y(snapshot.hotspotY());
  return sendReliable(std::move(shape));
}

wire::VeskWire_DetailPlaneTile HostControlReceiver::makeDetailPlaneTile(std::int64_t x, std::int64_t y,
                                                                        std::int64_t width, std::int64_t height) {
  // Limits a value to what the unsigned 32-bit wire field holds: -5 becomes 0 and 5000000000
  // becomes 4294967295. A plain cast would wrap instead.
  const auto clamp = [](std::int64_t value) {
    constexpr std::int64_t kMaximum = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value < 0 ? 0 : (value > kMaximum ? kMaximum : value));
  };
  wire::VeskWire_DetailPlaneTile tile;
  tile.set_x(clamp(x));
  tile.set_y(clamp(y));
  tile.set_width(clamp(width));
  tile.set_height(clamp(height));
  return tile;
}

// Releases the held keys and buttons before announcing the end, so the release does not depend on
// the message going out. The pause after the send gives the message 150 ms before a caller
// awaiting this task goes on.
runtime::Task<void> HostControlReceiver::disconnectByHost() {
  injector_->releaseAllInputs();
  sendSessionEnd("host_user_disconnected");
  co_await runtime::sleepFor(env_.main, 150ms);
}

}  // namespace vesk::host
