/*
 * Passes packets through a mailbox to a drain job on the queue, which checks each against the
 * attached session and the highest sequence seen for its kind before it reaches the injector.
 * Pointer positions are scaled to the display, while scroll samples go through the reconciler,
 * whose output is what gets injected. Until `attach` sets a session, drained packets are
 * discarded. The drain flag and the mailbox change under one lock, which is what lets a burst
 * share a single drain job.
 */
#include "Vesk_Desktop_Host/control/RealtimeInputPath.h"

#include <algorithm>

#include "wire/EnvelopeConstruction.h"

namespace vesk::host {

using wire::VeskCapabilities;
using wire::VeskWire_Envelope;

std::optional<RealtimeInboundCoalescingKey> realtimeCoalescingKey(const VeskWire_Envelope& envelope) {
  switch (envelope.payloadCase()) {
    case wire::Envelope::kPointerMotion:
      return RealtimeInboundCoalescingKey::pointer();
    case wire::Envelope::kScrollEvent: {
      const auto& scroll = envelope.scrollEvent();
      // A receipt names the sequence of one particular probe, so a probe replaced while waiting
      // would go unanswered.
      if (scroll.latency_probe()) return std::nullopt;
      if (scroll.phase() == 2) return RealtimeInboundCoalescingKey::scroll(scroll.gesture_id(), false);
      if (scroll.phase() == 6) return RealtimeInboundCoalescingKey::scroll(scroll.gesture_id(), true);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

RealtimeInputPath::RealtimeInputPath(runtime::SerialQueue& queue, std::shared_ptr<MacInputInjector> injector,
                                     const runtime::Clock& uptime, wire::VeskCapabilities localCapabilities)
    : queue_(queue), injector_(std::move(injector)), uptime_(uptime), localCapabilities_(localCapabilities) {}

void RealtimeInputPath::enqueue(RealtimeInboundPacket packet) {
  // Read before the packet is moved from; inside the call below, the order of the two would not be
  // fixed.
  const std::uint64_t sequence = packet.envelope.sequence();
  auto key = packet.coalescingKey;
  bool overflow = false;
  {
    std::lock_guard lock(inboundMutex_);
    const auto result = inboundMailbox_.enqueue(std::move(packet), sequence, key);
    overflow = result == session::MailboxEnqueueResult::overflow;
    if (!overflow) {
      // The drain already posted will find this packet, because it lowers the flag only after
      // seeing the mailbox empty under this lock.
      if (inboundDrainScheduled_) return;
      inboundDrainScheduled_ = true;
    }
  }
  std::weak_ptr<RealtimeInputPath> weak = weak_from_this();
  // Overflow leaves the drain flag as it is and is reported from the queue, where the handler and
  // the reported flag live.
  if (overflow) {
    queue_.post([weak] {
      if (auto self = weak.lock()) self->reportProtocolViolation();
    });
  } else {
    queue_.post([weak] {
      if (auto self = weak.lock()) self->drain();
    });
  }
}

void RealtimeInputPath::drain() {
  for (;;) {
    std::optional<RealtimeInboundPacket> packet;
    {
      std::lock_guard lock(inboundMutex_);
      packet = inboundMailbox_.dequeue();
      // Finding the mailbox empty and lowering the flag are one locked step. With a gap between
      // them, a packet could arrive, see the flag still raised and be left with no drain to take
      // it.
      if (!packet) {
        inboundDrainScheduled_ = false;
        return;
      }
    }
    handlePacket(*packet);
  }
}

void RealtimeInputPath::handlePacket(const RealtimeInboundPacket& packet) {
  if (!expectedSessionID_) return;
  const VeskWire_Envelope& envelope = packet.envelope;
  const auto session = wire::uuidFromSessionIdentifier(envelope.sessionUuid());
  if (!session || *session != *expectedSessionID_) return;

  if (envelope.payloadCase() == wire::Envelope::kPointerMotion) {
    // After sequence 7, another 7 or a late 5 is dropped and 8 passes. Scroll keeps its own
    // counter, so a scroll numbered 9 does not hold back pointer 8.
    if (envelope.viewportEpoch() != viewportEpoch_ || envelope.sequence() <= highestPointerSequence_) return;
    highestPointerSequence_ = envelope.sequence();
    if (onActivity_) onActivity_(media::RetinaFlowActivity::pointerMotion(), packet.receivedAtMicros);
    const auto& motion = envelope.pointerMotion();
    // With origin 100 and width 1920, 0.25 gives 580, and 1.3 is clamped to 1.0 and gives 2020.
    const double x = display_.originX + display_.width * std::clamp(motion.normalized_x(), 0.0, 1.0);
    const double y = display_.originY + display_.height * std::clamp(motion.normalized_y(), 0.0, 1.0);
    // Without the capability the mask is absent rather than zero, which keeps "not known" apart
    // from "no button held".
    const std::optional<std::uint32_t> mask =
        capabilities_.contains(VeskCapabilities::pointerClickCount) ? std::optional(motion.button_mask()) : std::nullopt;
    injector_->injectPointerMotion(envelope.sequence(), mask, x, y);
    return;
  }
  if (envelope.payloadCase() == wire::Envelope::kScrollEvent) {
    if (envelope.sequence() <= highestScrollSequence_) return;
    // Raised before reconciling, so a sample the reconciler refuses still uses up its sequence.
    highestScrollSequence_ = envelope.sequence();
    const auto& scroll = envelope.scrollEvent();
    const auto phase = input::remoteScrollPhaseFromRaw(scroll.phase()).value_or(input::RemoteScrollPhase::legacy);
    const input::RemoteScrollSample sample{scroll.delta_x(),    scroll.delta_y(),      phase,
                                           scroll.gesture_id(), scroll.sample_id(),    scroll.cumulative_x(),
                                           scroll.cumulative_y(), envelope.monotonicMicros()};
    const auto output = scrollReconciler_.reconcile(sample);
    // A refused sample counts as no activity and, even when it is a probe, gets no receipt.
    if (!output) return;
    if (onActivity_) onActivity_(media::RetinaFlowActivity::scroll(), packet.receivedAtMicros);
    injector_->injectScroll(output->phase, scroll.precise(), output->deltaX, output->deltaY);
    const runtime::Micros now = uptime_.nowMicros();
    if (scroll.latency_probe()) sendLatencyProbeReceipt(envelope, packet.receivedAtMicros, now);
  }
}

void RealtimeInputPath::sendLatencyProbeReceipt(const VeskWire_Envelope& envelope, runtime::Micros receivedAtMicros,
                                                runtime::Micros now) {
  // The second test keeps the subtractions below from going under zero.
  if (envelope.monotonicMicros() == 0 || now < receivedAtMicros) return;
  // Judged by the capability bits of the probe's own envelope, not by `capabilities_`.
  if (!VeskCapabilities(envelope.capabilityBits()).contains(VeskCapabilities::inputReceipts)) return;
  const auto channel = fastChannel_.lock();
  if (!expectedSessionID_ || !channel || channel->state() != platform::webrtc::DataChannelState::open) return;
  if (now - receivedAtMicros > kMaximumReceiptDelayMicros) return;
  // The number is spent even if encoding fails, so the sequence may skip a value but does not
  // repeat one within an attachment.
  ++outboundSequence_;
  wire::VeskWire_InputReceipt receipt;
  receipt.set_input_sequence(envelope.sequence());
  receipt.set_sender_monotonic_micros(envelope.monotonicMicros());
  // Received at 1,000,000 and injected by 1,002,500 gives 2,500.
  receipt.set_host_processing_micros(now - receivedAtMicros);
  const auto reply =
      wire::makeEnvelope(*expectedSessionID_, outboundSequence_, now, 0, localCapabilities_, receipt);
  const auto bytes = reply.encoded();
  if (!bytes) return;
  channel->send(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), true);
}

void RealtimeInputPath::clearMailbox() {
  std::lock_guard lock(inboundMutex_);
  inboundMailbox_.removeAll(true);
  // A drain posted earlier may still run after this, and a new packet may post another; the queue
  // runs them one after the other, and the later one takes only what is left.
  inboundDrainScheduled_ = false;
}

// Sequence counters restart at zero, so the first accepted packet of each kind must be numbered 1
// or higher. `capabilities_` and the handlers are kept, unlike in `reset`, which also clears the
// capabilities.
void RealtimeInputPath::attach(std::weak_ptr<platform::webrtc::DataChannel> fastChannel, wire::UUID sessionID,
                               std::uint64_t viewportEpoch, media::DisplayGeometry display) {
  fastChannel_ = std::move(fastChannel);
  display_ = display;
  expectedSessionID_ = sessionID;
  viewportEpoch_ = viewportEpoch;
  highestPointerSequence_ = 0;
  highestScrollSequence_ = 0;
  outboundSequence_ = 0;
  scrollReconciler_ = {};
  protocolViolationReported_ = false;
  clearMailbox();
}

void RealtimeInputPath::reset() {
  fastChannel_.reset();
  expectedSessionID_.reset();
  viewportEpoch_ = 0;
  highestPointerSequence_ = 0;
  highestScrollSequence_ = 0;
  capabilities_ = {};
  outboundSequence_ = 0;
  scrollReconciler_ = {};
  protocolViolationReported_ = false;
  clearMailbox();
}

void RealtimeInputPath::setDisplay(media::DisplayGeometry display) { display_ = display; }

// The epoch only moves forward here: at 5, a late 3 leaves it at 5. Only `attach` and `reset` can
// lower it.
void RealtimeInputPath::advanceViewportEpoch(std::uint64_t epoch) { viewportEpoch_ = std::max(viewportEpoch_, epoch); }

void RealtimeInputPath::setCapabilities(VeskCapabilities capabilities) { capabilities_ = capabilities; }

void RealtimeInputPath::setActivityHandler(ActivityHandler handler) { onActivity_ = std::move(handler); }

void RealtimeInputPath::setProtocolViolationHandler(std::function<void()> handler) {
  onProtocolViolation_ = std::move(handler);
}

void RealtimeInputPath::reportProtocolViolation() {
  if (protocolViolationReported_) return;
  // Set before the call, so a handler that reports again returns at once.
  protocolViolationReported_ = true;
  if (onProtocolViolation_) onProtocolViolation_();
}

}  // namespace vesk::host
