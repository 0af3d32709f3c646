/*
 * Feeds one transport sender's queue into a borrowed detail channel. Submitting a packet queues it
 * and makes one send attempt; the attempt lets the sender choose a message, hands it to the
 * channel and reports the outcome back. Each attempt then arms a one-shot timer if messages are
 * still queued, and the timer makes the next attempt. Session conditions are read afresh through
 * the callback each time.
 */
#include "core/media/detail/DetailChannelSender.h"

#include <chrono>
#include <limits>

#include "core/media/detail/DetailTransportChannelContract.h"

namespace vesk::media {

DetailChannelSender::DetailChannelSender(runtime::Executor& executor, Conditions conditions)
    : executor_(executor),
      conditions_(std::move(conditions)),
      sender_(DetailTransportActivation::inactive, executor.nowMicros()) {}

DetailChannelSender::~DetailChannelSender() {
  // The timer callback captures this object, so a pending one must be cancelled before the members
  // go away.
  if (drainTimer_ != 0) executor_.cancel(drainTimer_);
}

bool DetailChannelSender::attach(DetailChannel* channel) {
  // Cleared before the check, so a null or mismatched channel also drops the one held before.
  channel_ = nullptr;
  if (channel == nullptr ||
      !DetailTransportChannelContract::matches(channel->label(), channel->protocol(), channel->isOrdered())) {
    return false;
  }
  channel_ = channel;
  return true;
}

void DetailChannelSender::detach() { channel_ = nullptr; }

// Only the sender is replaced; the attached channel and a pending drain timer stay.
void DetailChannelSender::reset() { sender_ = DetailTransportSender(DetailTransportActivation::inactive, executor_.nowMicros()); }

DetailTransportPrimaryTrafficState DetailChannelSender::traffic(const DetailSendConditions& conditions) const {
  const bool writable = channel_ != nullptr && channel_->state() == DetailChannelState::open;
  std::int64_t buffered = 0;
  if (channel_ != nullptr) {
    const std::uint64_t amount = channel_->bufferedAmount();
    // The channel counts in unsigned 64 bits; a plain cast of a huge amount could turn negative
    // and look like an empty buffer, so it is capped.
    buffered = amount > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(amount);
  }
  return DetailTransportPrimaryTrafficState(conditions.controlBackpressured,
                                            conditions.budgetInput.networkPressure != RetinaFlowNetworkPressure::normal,
                                            writable, buffered);
}

bool DetailChannelSender::submit(const DetailTilePacket& packet) {
  const DetailSendConditions conditions = conditions_();
  // The result tells whether the packet was admitted, not whether it left. The attempt follows
  // even after a refusal, since older messages may be waiting.
  const bool admitted = sender_.enqueue(packet, executor_.nowMicros(), conditions.budgetInput, traffic(conditions));
  attemptSend();
  return admitted;
}

bool DetailChannelSender::attemptSend() {
  const DetailSendConditions conditions = conditions_();
  auto message = sender_.nextSubmission(executor_.nowMicros(), conditions.budgetInput, traffic(conditions));
  bool sent = false;
  if (message) {
    // The traffic state said the channel is open, so it is attached here.
    sent = channel_ != nullptr && channel_->send(message->data);
    // Reported for failed sends too, so each message the sender hands out gets exactly one
    // completion.
    sender_.completeSubmission(*message, sent);
  }
  scheduleDrain();
  return sent;
}

void DetailChannelSender::scheduleDrain() {
  if (drainTimer_ != 0 || sender_.queueDepth() < 1) return;
  drainTimer_ = executor_.postAfter(std::chrono::microseconds(drainIntervalMicros), [this] {
    // Cleared first, because scheduleDrain does nothing while an id is set and the attempt below
    // has to be able to arm the next timer. When the plane is not ready the chain ends here, until
    // another attempt restarts it.
    drainTimer_ = 0;
    if (sender_.queueDepth() < 1 || !conditions_().planeCurrentAndReady) return;
    attemptSend();
  });
}

}  // namespace vesk::media
