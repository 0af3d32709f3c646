/*
 * Queues serialised detail tiles and releases them one at a time at a limited rate. A packet
 * passes the admission checks in enqueue, waits in queue_, moves to reservedMessage_ in
 * nextSubmission and ends its flight in completeSubmission; a change of scope or a lost activation
 * cuts that path short through dropAll. The viewport epoch has to be advanced first and the
 * generation second before a packet is admitted. queuedBytes_ covers queue_ alone, so whatever
 * changes the queue adjusts it too, while the depth getters add the message in flight.
 */
#include "core/media/detail/DetailTransportSender.h"

#include <cmath>
#include <limits>

#include "core/media/detail/DetailFusionBudgetPolicy.h"
#include "core/media/detail/DetailTransportChannelContract.h"

namespace vesk::media {

namespace Contract = DetailTransportChannelContract;

namespace {

// Signed, so that the difference between two lengths may be negative.
std::int64_t lengthOf(const std::vector<std::uint8_t>& data) { return static_cast<std::int64_t>(data.size()); }

}  // namespace

DetailTransportSender::DetailTransportSender(const DetailTransportActivation& activation, std::uint64_t now)
    : activation_(activation), tokenBucket_(DetailFusionTokenBucket::make(now)), nextBurstPacedSendMicros_(now) {}

void DetailTransportSender::setActivation(const DetailTransportActivation& activation) {
  activation_ = activation;
  if (!activation_.isActive()) dropAll(DetailTransportDropReason::inactive);
}

void DetailTransportSender::advanceViewportEpoch(std::uint64_t epoch) {
  if (epoch <= viewportEpoch_) return;
  viewportEpoch_ = epoch;
  // Generation 0 closes admission: enqueue refuses packets until advanceGeneration is called for
  // the new epoch.
  generation_ = 0;
  dropAll(DetailTransportDropReason::staleScope);
}

runtime::Result<void, DetailFusionError> DetailTransportSender::advanceGeneration(std::uint64_t generation,
                                                                                 std::uint64_t viewportEpoch) {
  // The epoch is checked first, so a call that is wrong on both counts reports staleViewport.
  if (viewportEpoch != viewportEpoch_) return runtime::fail(DetailFusionError::staleViewport);
  if (generation <= generation_) return runtime::fail(DetailFusionError::staleGeneration);
  generation_ = generation;
  dropAll(DetailTransportDropReason::staleScope);
  return {};
}

bool DetailTransportSender::enqueue(const DetailTilePacket& packet, std::uint64_t now,
                                    const DetailFusionBudgetInput& budgetInput,
                                    const DetailTransportPrimaryTrafficState& traffic) {
  const auto length = static_cast<std::int64_t>(packet.serializedLength());
  const DetailTileIdentity& identity = packet.identity();
  // The first check that fails names the drop reason, so a refused packet is counted once and
  // never as enqueued.
  if (!activation_.isActive()) {
    telemetry_.recordDrop(DetailTransportDropReason::inactive, length);
    return false;
  }
  // The tests against 0 matter because a fresh sender holds epoch 0 and generation 0, which a
  // packet carrying zeros would otherwise match.
  if (identity.viewportEpoch != viewportEpoch_ || generation_ == 0 || identity.viewportEpoch == 0 ||
      identity.generation != generation_) {
    telemetry_.recordDrop(DetailTransportDropReason::staleScope, length);
    return false;
  }
  if (length > Contract::maximumMessageBytes) {
    telemetry_.recordDrop(DetailTransportDropReason::messageTooLarge, length);
    return false;
  }
  // Messages leave strictly from the front, so one that the bucket could never pay for would hold
  // back those behind it.
  if (length > Contract::burstCapacityBytes) {
    telemetry_.recordDrop(DetailTransportDropReason::exceedsBurstCapacity, length);
    return false;
  }
  std::vector<std::uint8_t> data = packet.serialized();
  const std::int64_t n = lengthOf(data);
  // Only this packet is refused here; the messages already waiting are dropped by the next
  // nextSubmission that sees no budget.
  if (DetailFusionBudgetPolicy::budget(budgetInput) < 1) {
    telemetry_.recordDrop(DetailTransportDropReason::budgetSuppressed, n);
    return false;
  }

  if (const auto blocked = traffic.blockingReason()) {
    // Primary traffic has priority: only a newer copy of a tile already waiting gets in, in its
    // predecessor's place. Nothing expires and no limit is enforced here.
    bool queued = false;
    for (const auto& message : queue_) queued = queued || message.identity == identity;
    if (!queued) {
      telemetry_.recordDrop(*blocked, n);
      return false;
    }
    telemetry_.recordEnqueued(n);
    placeMessage(QueuedMessage{identity, std::move(data), now, takeTicket()});
    return true;
  }

  // Expiry comes first, so that aged messages at the front do not use up slots or bytes this
  // packet could have.
  expireQueued(now);
  // Counted before the limits apply: a message evicted at once appears both as enqueued and as
  // dropped.
  telemetry_.recordEnqueued(n);
  const std::uint64_t ticket = takeTicket();
  placeMessage(QueuedMessage{identity, std::move(data), now, ticket});
  enforceQueueLimits();
  // Looks for the ticket because enforceQueueLimits may have evicted this very message.
  return holdsTicket(ticket);
}

std::optional<DetailTransportOutboundMessage> DetailTransportSender::nextSubmission(
    std::uint64_t now, const DetailFusionBudgetInput& budgetInput, const DetailTransportPrimaryTrafficState& traffic) {
  // While a message is in flight nothing else happens, not even expiry.
  if (reservedMessage_) return std::nullopt;
  // Runs before the other checks, so messages that are too old count as expired whatever blocks
  // sending.
  expireQueued(now);
  if (!activation_.isActive()) {
    dropQueued(DetailTransportDropReason::inactive);
    return std::nullopt;
  }
  const std::int64_t budget = DetailFusionBudgetPolicy::budget(budgetInput);
  if (budget < 1) {
    dropQueued(DetailTransportDropReason::budgetSuppressed);
    return std::nullopt;
  }
  if (const auto blocked = traffic.blockingReason()) {
    // Leaves one waiting message, which enqueue can still refresh with a newer copy while primary
    // traffic blocks.
    trimQueueToNewest(*blocked);
    return std::nullopt;
  }
  if (now < nextBurstPacedSendMicros_ || queue_.empty()) return std::nullopt;
  const std::int64_t n = lengthOf(queue_.front().data);
  // Comes last because success takes tokens; a message held back by pacing must not be charged. On
  // failure the front stays queued for a later call.
  if (!tokenBucket_.consume(n, now, budget)) return std::nullopt;

  QueuedMessage front = removeAt(0);
  reservedMessage_ = Reservation{front.identity, n, front.ticket};
  // Time the message takes at the pacing rate, rounded up: at 3,000,000 bits per second 30,000
  // bytes take 80,000 µs, and a single byte takes 3 µs rather than 2.67.
  const double pacing = std::ceil(static_cast<double>(n) * 8.0 * 1'000'000.0 /
                                  static_cast<double>(DetailFusionBudgetPolicy::burstPacingBitrateBps));
  const auto delay = static_cast<std::uint64_t>(pacing);
  // Saturates, since a wrapped sum would give a time in the past and switch the pacing off.
  nextBurstPacedSendMicros_ =
      now > std::numeric_limits<std::uint64_t>::max() - delay ? std::numeric_limits<std::uint64_t>::max() : now + delay;
  return DetailTransportOutboundMessage{std::move(front.data), front.enqueuedAtMicros, front.ticket};
}

bool DetailTransportSender::completeSubmission(const DetailTransportOutboundMessage& message, bool succeeded) {
  // A report that arrives after dropAll finds no reservation or another ticket, so its bytes are
  // not counted twice.
  if (!reservedMessage_ || reservedMessage_->ticket != message.ticket) return false;
  const std::int64_t length = reservedMessage_->length;
  reservedMessage_.reset();
  if (succeeded) {
    telemetry_.recordSubmitted(length);
  } else {
    telemetry_.recordDrop(DetailTransportDropReason::sendRejected, length);
  }
  return true;
}

std::int64_t DetailTransportSender::queueDepth() const {
  return static_cast<std::int64_t>(queue_.size()) + (reservedMessage_ ? 1 : 0);
}

std::int64_t DetailTransportSender::queueDepthBytes() const {
  return queuedBytes_ + (reservedMessage_ ? reservedMessage_->length : 0);
}

DetailTransportTelemetrySnapshot DetailTransportSender::telemetrySnapshot() const {
  return telemetry_.snapshot(queueDepth(), queueDepthBytes());
}

std::uint64_t DetailTransportSender::takeTicket() {
  const std::uint64_t ticket = nextTicket_;
  // Wraps to 1, so 0 is never handed out as a ticket.
  nextTicket_ = ticket == std::numeric_limits<std::uint64_t>::max() ? 1 : ticket + 1;
  return ticket;
}

void DetailTransportSender::placeMessage(QueuedMessage message) {
  for (auto& queued : queue_) {
    if (queued.identity == message.identity) {
      // The newer copy takes its predecessor's place in the order, with its own data and time.
      telemetry_.recordDrop(DetailTransportDropReason::coalesced, lengthOf(queued.data));
      // Both lengths are read before the move empties the new message. Replacing 1,000 bytes with
      // 1,400 adds 400.
      queuedBytes_ += lengthOf(message.data) - lengthOf(queued.data);
      queued = std::move(message);
      return;
    }
  }
  queuedBytes_ += lengthOf(message.data);
  queue_.push_back(std::move(message));
}

void DetailTransportSender::enforceQueueLimits() {
  // The message in flight takes one of the slots: with a maximum of 4, three may wait behind it.
  const auto countLimit = static_cast<std::size_t>(Contract::maximumQueuedMessages - (reservedMessage_ ? 1 : 0));
  const std::int64_t inFlight = reservedMessage_ ? reservedMessage_->length : 0;
  while (!queue_.empty() &&
         (queue_.size() > countLimit || queuedBytes_ + inFlight > Contract::maximumQueuedBytes)) {
    // The newest position goes first, so a tile that does not fit is itself the one evicted.
    const QueuedMessage evicted = removeAt(queue_.size() - 1);
    telemetry_.recordDrop(DetailTransportDropReason::queueOverflow, lengthOf(evicted.data));
  }
}

void DetailTransportSender::expireQueued(std::uint64_t now) {
  // Only the front is looked at: a replacement keeps an older message's place, so a younger
  // front stops the scan even when older messages follow. A clock that reads earlier than a
  // message's time never expires it.
  while (!queue_.empty()) {
    const std::uint64_t enqueuedAt = queue_.front().enqueuedAtMicros;
    // The first comparison keeps the unsigned subtraction from wrapping. An age of exactly 250,000
    // µs stays, 250,001 goes.
    if (now < enqueuedAt || now - enqueuedAt <= Contract::maximumQueueAgeMicros) return;
    const QueuedMessage expired = removeAt(0);
    telemetry_.recordDrop(DetailTransportDropReason::expired, lengthOf(expired.data));
  }
}

void DetailTransportSender::dropQueued(DetailTransportDropReason reason) {
  for (const auto& message : queue_) telemetry_.recordDrop(reason, lengthOf(message.data));
  queue_.clear();
  queuedBytes_ = 0;
}

void DetailTransportSender::dropAll(DetailTransportDropReason reason) {
  dropQueued(reason);
  // Ends the flight as well, although the caller already has the bytes; its later
  // completeSubmission then returns false.
  if (reservedMessage_) {
    telemetry_.recordDrop(reason, reservedMessage_->length);
    reservedMessage_.reset();
  }
}

// Drops from the front until one message is left, the one in the last position.
void DetailTransportSender::trimQueueToNewest(DetailTransportDropReason reason) {
  while (queue_.size() >= 2) {
    const QueuedMessage dropped = removeAt(0);
    telemetry_.recordDrop(reason, lengthOf(dropped.data));
  }
}

// Takes one message out and keeps queuedBytes_ in step. The index must be below the queue's size;
// the length comes from the moved-out message because the slot no longer holds the data.
DetailTransportSender::QueuedMessage DetailTransportSender::removeAt(std::size_t index) {
  QueuedMessage message = std::move(queue_[index]);
  queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(index));
  queuedBytes_ -= lengthOf(message.data);
  return message;
}

bool DetailTransportSender::holdsTicket(std::uint64_t ticket) const {
  for (const auto& message : queue_) {
    if (message.ticket == ticket) return true;
  }
  return false;
}

}  // namespace vesk::media
