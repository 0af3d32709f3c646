#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::qualification {

// Recovery durations in microseconds, of which at most `capacity` are kept (the first ones, in
// arrival order) for percentiles. The count and maximum cover every appended duration. A duration
// that finds no room, or a count that saturates, sets `overflowed`.
class BoundedDurationSeries {
 public:
  // `capacity` comes from a validated capture configuration (1 to 4,096).
  explicit BoundedDurationSeries(std::ptrdiff_t capacity);

  void append(std::uint64_t micros);

  // Nearest-rank percentile of the retained durations: the value at one-based position
  // min(max(ceil(`fraction` × n), 1), n) in ascending order; none when nothing is retained.
  std::optional<std::uint64_t> nearestRankPercentile(double fraction) const;

  std::ptrdiff_t capacity() const { return capacity_; }
  const std::vector<std::uint64_t>& values() const { return values_; }
  std::uint64_t count() const { return count_; }
  std::optional<std::uint64_t> maximumMicros() const { return maximumMicros_; }
  bool overflowed() const { return overflowed_; }

 private:
  std::ptrdiff_t capacity_;
  std::vector<std::uint64_t> values_;
  std::uint64_t count_ = 0;
  std::optional<std::uint64_t> maximumMicros_;
  bool overflowed_ = false;
};

}  // namespace vesk::qualification
