#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/runtime/ThreadAnnotations.h"

namespace vesk::host {

// Measures the intervals between successive timestamps of one stage of the capture path
// ("raw" capture times, "delivery" times) and logs a percentile summary every 240 intervals,
// category "CapturePacing". Only made when the environment asks for pacing diagnostics.
class HostCapturePacingProbe {
 public:
  static constexpr std::size_t kSummaryIntervals = 240;

  explicit HostCapturePacingProbe(std::string stage);

  // Any thread. A time that does not increase adds no interval but becomes the new reference.
  void record(double seconds);

  const std::string& stage() const { return stage_; }
  std::size_t pendingIntervals() const;

  // The value at index round(q × (n − 1)) of an ascending list (halves away from zero, clamped);
  // 0 for an empty list.
  static double percentile(std::span<const double> sorted, double q);

 private:
  mutable std::mutex mutex_;
  const std::string stage_;
  std::optional<double> lastTimestampSeconds_ VESK_GUARDED_BY(mutex_);
  std::vector<double> intervalsMilliseconds_ VESK_GUARDED_BY(mutex_);
  std::vector<double> sorted_ VESK_GUARDED_BY(mutex_);  // scratch, kept to avoid reallocating
};

}  // namespace vesk::host
