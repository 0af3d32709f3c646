#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::input {

// Percentiles of the recent input round trips (send to receipt) and of the host's own
// processing time reported in each receipt, in milliseconds.
struct InputLatencySnapshot {
  std::int64_t sampleCount = 0;
  double roundTripP50Milliseconds = 0;
  double roundTripP95Milliseconds = 0;
  double roundTripP99Milliseconds = 0;
  double roundTripMaximumMilliseconds = 0;
  double roundTripOver100MillisecondsFraction = 0;
  double hostProcessingP50Milliseconds = 0;
  double hostProcessingP95Milliseconds = 0;

  friend bool operator==(const InputLatencySnapshot&, const InputLatencySnapshot&) = default;
};

// The newest `capacity` input latency measurements of the sending side. Once full it works as a
// ring: each new measurement replaces the oldest. A plain value owned by one caller.
class InputLatencyWindow {
 public:
  static constexpr std::int64_t kMinimumCapacity = 8;

  // A capacity below 8 (zero and negatives included) counts as 8.
  explicit InputLatencyWindow(std::int64_t capacity);

  // Both times in microseconds: send to receipt, and the host's processing time.
  void record(std::uint64_t roundTripMicros, std::uint64_t hostProcessingMicros);
  // None while the window is empty. Percentile q is the sorted element at index ⌈q × (n − 1)⌉.
  std::optional<InputLatencySnapshot> snapshot() const;
  // Forgets every measurement; the capacity stays.
  void reset();

  std::int64_t capacity() const { return capacity_; }
  std::size_t count() const { return roundTrips_.size(); }

 private:
  std::int64_t capacity_;
  std::vector<double> roundTrips_;
  std::vector<double> hostProcessing_;
  std::size_t nextReplacementIndex_ = 0;
};

}  // namespace vesk::input
