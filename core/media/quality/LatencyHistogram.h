#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vesk::media {

// Latencies in microseconds counted in 17 fixed buckets whose upper bounds are inclusive (the
// last bucket takes everything above 1 s), with the count and the largest latency. Counters
// saturate instead of wrapping.
class LatencyHistogram {
 public:
  static constexpr std::size_t kBucketCount = 17;
  static const std::array<std::uint64_t, kBucketCount> kBucketUpperBoundsMicros;

  void record(std::uint64_t latencyMicros);

  // The upper bound of the bucket that holds the `fraction` percentile (clamped to 0 ... 1);
  // none while empty.
  std::optional<std::uint64_t> percentileUpperBound(double fraction) const;

  const std::array<std::uint64_t, kBucketCount>& buckets() const { return buckets_; }
  std::uint64_t count() const { return count_; }
  std::optional<std::uint64_t> maximumMicros() const { return maximumMicros_; }

  friend bool operator==(const LatencyHistogram&, const LatencyHistogram&) = default;

 private:
  std::array<std::uint64_t, kBucketCount> buckets_{};
  std::uint64_t count_ = 0;
  std::optional<std::uint64_t> maximumMicros_;
};

}  // namespace vesk::media
