/*
 * Counts each duration in the first bucket that can hold it, and answers percentile queries by
 * adding up buckets from the shortest.
 */
#include "core/media/quality/RetinaFlowTimingHistogram.h"

#include <algorithm>
#include <cmath>

namespace vesk::media {

void RetinaFlowTimingHistogram::record(std::uint64_t micros) {
  ++count;
  maximumMicroseconds = std::max(maximumMicroseconds, micros);
  for (std::size_t i = 0; i < upperBoundsMicros.size(); ++i) {
    // Bounds are inclusive: 250 lands in the second bucket, 251 in the third.
    if (micros <= upperBoundsMicros[i]) {
      ++buckets[i];
      return;
    }
  }
}

std::optional<std::uint64_t> RetinaFlowTimingHistogram::percentileUpperBound(
    double fraction, std::optional<std::uint64_t> fallback) const {
  if (count == 0) return std::nullopt;
  const double wanted = std::ceil(fraction * static_cast<double>(count));
  // With 10 records, 0.95 asks for the 10th; a fraction of 0 still asks for the first.
  const std::uint64_t target = wanted < 1 ? 1 : static_cast<std::uint64_t>(wanted);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    sum += buckets[i];
    if (sum >= target) return upperBoundsMicros[i];
  }
  // Reached when the target exceeds the bucket total, as with a fraction above 1.
  return fallback;
}

}  // namespace vesk::media
