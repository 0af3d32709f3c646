#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/media/detail/DetailFusionBudgetInput.h"
#include "core/media/detail/DetailFusionError.h"
#include "core/media/detail/DetailFusionTokenBucket.h"
#include "core/media/detail/DetailTilePacket.h"
#include "core/media/detail/DetailTransportActivation.h"
#include "core/media/detail/DetailTransportPrimaryTrafficState.h"
#include "core/media/detail/DetailTransportTelemetry.h"
#include "core/runtime/Result.h"

namespace vesk::media {

// A message handed to the caller for sending: the serialised packet, when it was admitted and
// its ticket. Equal when all three fields are.
struct DetailTransportOutboundMessage {
  std::vector<std::uint8_t> data;
  std::uint64_t enqueuedAtMicros = 0;
  std::uint64_t ticket = 0;

  friend bool operator==(const DetailTransportOutboundMessage&, const DetailTransportOutboundMessage&) = default;
};

// The host's queue of detail tiles for one session. Tiles never delay control or video traffic,
// stay within the detail budget, and are dropped once their viewport epoch or generation has
// moved on. At most 4 messages and 1,048,576 bytes are held (the one in flight included), one
// message is in flight at a time, every submission is charged to a token bucket at the budget's
// rate and spaced at 3,000,000 bits per second, and a message older than 250,000 µs is dropped.
// Every discarded packet or message is counted by reason and bytes.
//
// A plain value without a clock: the caller passes monotonic microseconds, the budget's inputs
// and the primary traffic, sends the message itself and reports the outcome. Single owner; the
// owner serialises every call.
class DetailTransportSender {
 public:
  struct QueuedMessage {
    DetailTileIdentity identity;
    std::vector<std::uint8_t> data;
    std::uint64_t enqueuedAtMicros = 0;
    std::uint64_t ticket = 0;

    friend bool operator==(const QueuedMessage&, const QueuedMessage&) = default;
  };

  // A fresh sender admits nothing until its epoch and generation are advanced past 0; its token
  // bucket starts full at `now`.
  DetailTransportSender(const DetailTransportActivation& activation, std::uint64_t now);

  // Stores the switch; an incomplete one drops the queue and the message in flight (`inactive`).
  void setActivation(const DetailTransportActivation& activation);

  // A newer epoch resets the generation to 0 and drops everything held (`staleScope`); an equal
  // or older one changes nothing.
  void advanceViewportEpoch(std::uint64_t epoch);

  // `staleViewport` for another epoch, `staleGeneration` unless newer; both leave the sender as
  // it was. Otherwise drops everything held (`staleScope`).
  runtime::Result<void, DetailFusionError> advanceGeneration(std::uint64_t generation, std::uint64_t viewportEpoch);

  // Admits, replaces or drops `packet`. True when the packet is in the queue when this returns.
  bool enqueue(const DetailTilePacket& packet, std::uint64_t now, const DetailFusionBudgetInput& budgetInput,
               const DetailTransportPrimaryTrafficState& traffic);

  // The message to send now, if any; it is then in flight until `completeSubmission`.
  std::optional<DetailTransportOutboundMessage> nextSubmission(std::uint64_t now,
                                                               const DetailFusionBudgetInput& budgetInput,
                                                               const DetailTransportPrimaryTrafficState& traffic);

  // Ends the flight of the message with `message.ticket`: counted as submitted when the channel
  // took it, as `sendRejected` otherwise. False, with nothing counted, when that message is not
  // in flight (a scope change or deactivation already dropped it).
  bool completeSubmission(const DetailTransportOutboundMessage& message, bool succeeded);

  std::int64_t queueDepth() const;
  std::int64_t queueDepthBytes() const;
  DetailTransportTelemetrySnapshot telemetrySnapshot() const;

  const DetailTransportActivation& activation() const { return activation_; }
  std::uint64_t viewportEpoch() const { return viewportEpoch_; }
  std::uint64_t generation() const { return generation_; }
  const DetailFusionTokenBucket& tokenBucket() const { return tokenBucket_; }
  const std::vector<QueuedMessage>& queue() const { return queue_; }
  std::uint64_t nextBurstPacedSendMicros() const { return nextBurstPacedSendMicros_; }

 private:
  // The message in flight; its bytes left with the outbound message.
  struct Reservation {
    DetailTileIdentity identity;
    std::int64_t length = 0;
    std::uint64_t ticket = 0;
  };

  std::uint64_t takeTicket();
  void placeMessage(QueuedMessage message);
  void enforceQueueLimits();
  void expireQueued(std::uint64_t now);
  void dropQueued(DetailTransportDropReason reason);
  void dropAll(DetailTransportDropReason reason);
  void trimQueueToNewest(DetailTransportDropReason reason);
  QueuedMessage removeAt(std::size_t index);
  bool holdsTicket(std::uint64_t ticket) const;

  DetailTransportActivation activation_;
  std::uint64_t viewportEpoch_ = 0;
  std::uint64_t generation_ = 0;
  DetailFusionTokenBucket tokenBucket_;
  std::vector<QueuedMessage> queue_;
  std::int64_t queuedBytes_ = 0;
  std::optional<Reservation> reservedMessage_;
  std::uint64_t nextTicket_ = 1;
  std::uint64_t nextBurstPacedSendMicros_ = 0;
  DetailTransportTelemetryAccumulator telemetry_;
};

}  // namespace vesk::media
