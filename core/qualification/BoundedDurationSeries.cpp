/*
 * Collects durations up to a fixed capacity and answers percentiles from them. Once full, it drops
 * further values and marks the overflow, but the count and maximum still take them in, so a
 * percentile may describe only the earliest values.
 */
#include "core/qualification/BoundedDurationSeries.h"

#include <algorithm>
#include <cmath>

#include "core/qualification/SaturatingCounter.h"

namespace vesk::qualification {

BoundedDurationSeries::BoundedDurationSeries(std::ptrdiff_t capacity) : capacity_(capacity) {}

void BoundedDurationSeries::append(std::uint64_t micros) {
  if (!saturatingIncrement(count_)) overflowed_ = true;
  maximumMicros_ = maximumMicros_ ? std::max(*maximumMicros_, micros) : micros;
  if (static_cast<std::ptrdiff_t>(values_.size()) >= capacity_) {
    overflowed_ = true;
    return;
  }
  values_.push_back(micros);
}

std::optional<std::uint64_t> BoundedDurationSeries::nearestRankPercentile(double fraction) const {
  if (values_.empty()) return std::nullopt;
  std::vector<std::uint64_t> sorted = values_;
  std::sort(sorted.begin(), sorted.end());
  const double n = static_cast<double>(sorted.size());
  // For 10 values and a fraction of 0.95 the rank is ceil(9.5) = 10, at index 9. The lower bound
  // turns rank 0 into 1, so the index cannot fall below zero.
  const double position = std::min(std::max(std::ceil(fraction * n), 1.0), n);
  return sorted[static_cast<std::size_t>(position) - 1];
}

}  // namespace vesk::qualification
