/*
 * Keeps running totals for messages, bytes, drops, rejections and time-to-sharp samples, and
 * copies them into a snapshot on request. The record methods change the totals, with byte counts
 * going through addBytes; snapshot changes nothing, takes the queue figures from its caller and
 * derives the average and the percentile at that moment.
 */
#include "core/media/detail/DetailTransportTelemetry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vesk::media {

void DetailTransportTelemetryAccumulator::addBytes(std::uint64_t& total, std::int64_t bytes) {
  if (bytes <= 0) return;
  const auto add = static_cast<std::uint64_t>(bytes);
  // Compares with the room left before adding, because the unsigned sum itself would wrap.
  total = total > std::numeric_limits<std::uint64_t>::max() - add ? std::numeric_limits<std::uint64_t>::max()
                                                                  : total + add;
}

void DetailTransportTelemetryAccumulator::recordEnqueued(std::int64_t bytes) {
  messagesEnqueued += 1;
  addBytes(bytesEnqueued, bytes);
}

void DetailTransportTelemetryAccumulator::recordSubmitted(std::int64_t bytes) {
  messagesSubmitted += 1;
  addBytes(bytesSubmitted, bytes);
}

// One call can cover several messages; `bytes` is their total and is not multiplied by the count.
void DetailTransportTelemetryAccumulator::recordReceived(std::int64_t count, std::int64_t bytes) {
  messagesReceived += count;
  addBytes(bytesReceived, bytes);
}

void DetailTransportTelemetryAccumulator::recordAccepted(std::int64_t bytes) {
  messagesAccepted += 1;
  addBytes(bytesAccepted, bytes);
}

void DetailTransportTelemetryAccumulator::recordDrop(DetailTransportDropReason reason, std::int64_t bytes) {
  // The first drop for a reason creates its entry at 0 before adding 1.
  dropCounts[reason] += 1;
  addBytes(bytesDropped, bytes);
}

void DetailTransportTelemetryAccumulator::recordRejection(DetailTransportRejectReason reason, std::int64_t bytes,
                                                          std::int64_t count) {
  // A count of 0 or less adds nothing, yet still leaves an entry for the reason.
  rejectCounts[reason] += std::max<std::int64_t>(count, 0);
  addBytes(bytesRejected, bytes);
}

void DetailTransportTelemetryAccumulator::recordTimeToSharp(std::uint64_t micros) {
  selectedTimeToSharpSampleCount += 1;
  // Saturates like the byte totals, so the average cannot fall because of a wrapped sum.
  selectedTimeToSharpTotalMicros =
      selectedTimeToSharpTotalMicros > std::numeric_limits<std::uint64_t>::max() - micros
          ? std::numeric_limits<std::uint64_t>::max()
          : selectedTimeToSharpTotalMicros + micros;
  // Kept apart from the samples, so the maximum survives after its sample has left the window.
  if (!selectedTimeToSharpMaximumMicros || *selectedTimeToSharpMaximumMicros < micros) {
    selectedTimeToSharpMaximumMicros = micros;
  }
  // Removing the oldest first keeps the window at 256 samples or fewer.
  if (selectedTimeToSharpSamples.size() >= retainedTimeToSharpSamples) selectedTimeToSharpSamples.pop_front();
  selectedTimeToSharpSamples.push_back(micros);
}

DetailTransportTelemetrySnapshot DetailTransportTelemetryAccumulator::snapshot(std::int64_t queuedMessages,
                                                                               std::int64_t queuedBytes) const {
  DetailTransportTelemetrySnapshot s;
  s.messagesEnqueued = messagesEnqueued;
  s.messagesSubmitted = messagesSubmitted;
  s.messagesReceived = messagesReceived;
  s.messagesAccepted = messagesAccepted;
  s.bytesEnqueued = bytesEnqueued;
  s.bytesSubmitted = bytesSubmitted;
  s.bytesReceived = bytesReceived;
  s.bytesAccepted = bytesAccepted;
  s.bytesDropped = bytesDropped;
  s.bytesRejected = bytesRejected;
  s.dropCounts = dropCounts;
  s.rejectCounts = rejectCounts;
  s.queuedMessages = queuedMessages;
  s.queuedBytes = queuedBytes;
  s.selectedTimeToSharpSampleCount = selectedTimeToSharpSampleCount;
  // Without a sample the average stays empty, which also avoids a division by zero.
  if (selectedTimeToSharpSampleCount > 0) {
    s.selectedTimeToSharpAverageMicros = static_cast<double>(selectedTimeToSharpTotalMicros) /
                                         static_cast<double>(selectedTimeToSharpSampleCount);
  }
  if (!selectedTimeToSharpSamples.empty()) {
    // Sorts a copy, since the deque has to stay in order of arrival for the oldest to be removed.
    std::vector<std::uint64_t> sorted(selectedTimeToSharpSamples.begin(), selectedTimeToSharpSamples.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // Nearest rank, counted from 1: 256 samples give ⌈243.2⌉ = 244 and so index 243, and 10
    // samples give index 9. The window is not empty here, so the rank is at least 1 and `rank - 1`
    // cannot wrap.
    const auto rank = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * 0.95));
    s.selectedTimeToSharpP95Micros = sorted[std::min(rank - 1, n - 1)];
  }
  s.selectedTimeToSharpMaximumMicros = selectedTimeToSharpMaximumMicros;
  return s;
}

}  // namespace vesk::media
