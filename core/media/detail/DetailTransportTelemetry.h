#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "core/media/detail/DetailTransportDropReason.h"
#include "core/media/detail/DetailTransportRejectReason.h"

namespace vesk::media {

// The counters and statistics of one end of the detail transport. Equal when all fields are.
struct DetailTransportTelemetrySnapshot {
  std::int64_t messagesEnqueued = 0;
  std::int64_t messagesSubmitted = 0;
  std::int64_t messagesReceived = 0;
  std::int64_t messagesAccepted = 0;
  std::uint64_t bytesEnqueued = 0;
  std::uint64_t bytesSubmitted = 0;
  std::uint64_t bytesReceived = 0;
  std::uint64_t bytesAccepted = 0;
  std::uint64_t bytesDropped = 0;
  std::uint64_t bytesRejected = 0;
  std::map<DetailTransportDropReason, std::int64_t> dropCounts;  // a reason never seen has no entry
  std::map<DetailTransportRejectReason, std::int64_t> rejectCounts;
  std::int64_t queuedMessages = 0;  // the one in flight included
  std::int64_t queuedBytes = 0;
  std::int64_t selectedTimeToSharpSampleCount = 0;
  std::optional<double> selectedTimeToSharpAverageMicros;
  std::optional<std::uint64_t> selectedTimeToSharpP95Micros;  // of the retained samples
  std::optional<std::uint64_t> selectedTimeToSharpMaximumMicros;

  friend bool operator==(const DetailTransportTelemetrySnapshot&, const DetailTransportTelemetrySnapshot&) = default;
};

// The running form of the snapshot, held by the sender and by the receiver. Byte totals saturate
// at the largest unsigned 64-bit value, and a negative byte count adds nothing.
struct DetailTransportTelemetryAccumulator {
  static constexpr std::size_t retainedTimeToSharpSamples = 256;

  std::int64_t messagesEnqueued = 0;
  std::int64_t messagesSubmitted = 0;
  std::int64_t messagesReceived = 0;
  std::int64_t messagesAccepted = 0;
  std::uint64_t bytesEnqueued = 0;
  std::uint64_t bytesSubmitted = 0;
  std::uint64_t bytesReceived = 0;
  std::uint64_t bytesAccepted = 0;
  std::uint64_t bytesDropped = 0;
  std::uint64_t bytesRejected = 0;
  std::map<DetailTransportDropReason, std::int64_t> dropCounts;
  std::map<DetailTransportRejectReason, std::int64_t> rejectCounts;
  std::int64_t selectedTimeToSharpSampleCount = 0;
  std::uint64_t selectedTimeToSharpTotalMicros = 0;
  std::optional<std::uint64_t> selectedTimeToSharpMaximumMicros;
  std::deque<std::uint64_t> selectedTimeToSharpSamples;  // the 256 most recent, oldest first

  static void addBytes(std::uint64_t& total, std::int64_t bytes);

  void recordEnqueued(std::int64_t bytes);
  void recordSubmitted(std::int64_t bytes);
  void recordReceived(std::int64_t count, std::int64_t bytes);
  void recordAccepted(std::int64_t bytes);
  void recordDrop(DetailTransportDropReason reason, std::int64_t bytes);
  // `rejectCounts[reason]` grows by max(count, 0); the bytes are added when not negative.
  void recordRejection(DetailTransportRejectReason reason, std::int64_t bytes, std::int64_t count);
  void recordTimeToSharp(std::uint64_t micros);

  // The counters as they are, the queue figures given, and the time-to-sharp statistics: the
  // mean of all samples, the 95th percentile of the retained ones (the element at
  // min(⌈n × 0.95⌉ − 1, n − 1) in ascending order) and the maximum.
  DetailTransportTelemetrySnapshot snapshot(std::int64_t queuedMessages, std::int64_t queuedBytes) const;

  friend bool operator==(const DetailTransportTelemetryAccumulator&,
                         const DetailTransportTelemetryAccumulator&) = default;
};

}  // namespace vesk::media
