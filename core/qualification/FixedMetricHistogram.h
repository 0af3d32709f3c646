#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk::qualification {

// A histogram over a fixed, strictly increasing list of upper bounds. Bucket i holds the values v
// with upperBounds[i-1] < v <= upperBounds[i]; there is no bucket above the last bound. A value
// that is not finite or lies above the last bound, and a count or sum that no longer fits, is not
// recorded and sets `overflowed` instead.
class FixedMetricHistogram {
 public:
  // Upper bounds of the accumulator's five metrics. The last bound of each equals the validity
  // limit of its sample field, so every valid value finds a bucket.
  static std::span<const double> framesPerSecondBounds();
  static std::span<const double> frameJitterBounds();
  static std::span<const double> frameDropFractionBounds();
  static std::span<const double> inputRoundTripBounds();
  static std::span<const double> processCPUBounds();

  explicit FixedMetricHistogram(std::span<const double> upperBounds);

  void record(double value);

  // The upper bound of the bucket in which the running count reaches ceil(`fraction` × count);
  // the maximum when the walk never reaches it; none when empty.
  std::optional<double> percentileUpperBound(double fraction) const;

  std::span<const double> upperBounds() const { return upperBounds_; }
  const std::vector<std::uint64_t>& buckets() const { return buckets_; }
  std::uint64_t count() const { return count_; }
  double sum() const { return sum_; }
  std::optional<double> minimum() const { return minimum_; }
  std::optional<double> maximum() const { return maximum_; }
  bool overflowed() const { return overflowed_; }

 private:
  std::span<const double> upperBounds_;  // points at one of the static bound tables
  std::vector<std::uint64_t> buckets_;
  std::uint64_t count_ = 0;
  double sum_ = 0;
  std::optional<double> minimum_;
  std::optional<double> maximum_;
  bool overflowed_ = false;
};

}  // namespace vesk::qualification
