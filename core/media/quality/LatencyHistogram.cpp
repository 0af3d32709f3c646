/*
 * Counts latencies into fixed buckets and answers percentiles by walking the running total, so a
 * result is a bucket bound, not a measured latency.
 */
#include "core/media/quality/LatencyHistogram.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::media {

namespace {
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

void increment(std::uint64_t& counter) {
  if (counter != kMax) ++counter;
}
}  // namespace

// Must stay ascending for the binary search in `record`; the final maximum guarantees that a
// bucket is found.
const std::array<std::uint64_t, LatencyHistogram::kBucketCount> LatencyHistogram::kBucketUpperBoundsMicros{
    0,      50,     100,    250,     500,     1'000,   2'000,   4'000,     8'000,
    16'667, 33'333, 66'667, 100'000, 250'000, 500'000, 1'000'000, kMax};

void LatencyHistogram::record(std::uint64_t latencyMicros) {
  increment(count_);
  maximumMicros_ = std::max(maximumMicros_.value_or(0), latencyMicros);
  // Finds the first bound not below the latency: 50 falls in the bucket bounded by 50, 51 in the
  // one bounded by 100.
  const auto bucket =
      std::lower_bound(kBucketUpperBoundsMicros.begin(), kBucketUpperBoundsMicros.end(), latencyMicros);
  increment(buckets_[static_cast<std::size_t>(bucket - kBucketUpperBoundsMicros.begin())]);
}

std::optional<std::uint64_t> LatencyHistogram::percentileUpperBound(double fraction) const {
  if (count_ == 0) return std::nullopt;
  // `std::clamp` would pass NaN through, so it is mapped to 0.
  const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  const double rank = std::ceil(clamped * static_cast<double>(count_));
  // The rank never exceeds the count, which itself fits; at least the first latency.
  const std::uint64_t wanted = std::max<std::uint64_t>(
      1, rank >= static_cast<double>(count_) ? count_ : static_cast<std::uint64_t>(rank));
  std::uint64_t running = 0;
  // For 10, 60, 60 and 300 at 0.5 the rank is 2; the running total goes 0, 1, 3, so the answer is
  // 100.
  for (std::size_t i = 0; i < kBucketCount; ++i) {
    running = buckets_[i] > kMax - running ? kMax : running + buckets_[i];
    if (running >= wanted) return kBucketUpperBoundsMicros[i];
  }
  return maximumMicros_;
}

}  // namespace vesk::media
