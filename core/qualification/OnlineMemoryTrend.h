#pragma once

#include <cstdint>
#include <optional>

namespace vesk::qualification {

// Running least-squares fit of resident memory over elapsed hours, kept as means and sums of
// deviations (Welford's update) so no sample is stored. A count that would saturate, or a mean or
// sum that stops being finite, sets `overflowed`.
class OnlineMemoryTrend {
 public:
  // `elapsedMicros` is the time since the run's first accepted observation.
  void record(std::uint64_t bytes, std::uint64_t elapsedMicros);

  // Least-squares slope in bytes per hour; none with fewer than two samples, no spread in time,
  // or a quotient that is not finite.
  std::optional<double> slopeBytesPerHour() const;

  std::uint64_t count() const { return count_; }
  std::optional<std::uint64_t> baselineBytes() const { return baselineBytes_; }
  std::optional<std::uint64_t> peakBytes() const { return peakBytes_; }
  std::optional<std::uint64_t> finalBytes() const { return finalBytes_; }
  double meanX() const { return meanX_; }
  double meanY() const { return meanY_; }
  double sumSquaredX() const { return sumSquaredX_; }
  double sumCrossXY() const { return sumCrossXY_; }
  bool overflowed() const { return overflowed_; }

 private:
  std::uint64_t count_ = 0;
  std::optional<std::uint64_t> baselineBytes_;
  std::optional<std::uint64_t> peakBytes_;
  std::optional<std::uint64_t> finalBytes_;
  double meanX_ = 0;
  double meanY_ = 0;
  double sumSquaredX_ = 0;
  double sumCrossXY_ = 0;
  bool overflowed_ = false;
};

}  // namespace vesk::qualification
