/*
 * Turns successive timestamps into batches of intervals and logs the median, the 95th percentile
 * and the number of long intervals for each full batch. One mutex guards the batch, the reference
 * time and the sorting scratch, and the summary is computed and logged while it is held. The
 * reference time outlives a batch, so the gap between two batches is counted in the second.
 */
#include "Vesk_Desktop_Host/capture/HostCapturePacingProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/runtime/Logger.h"

namespace vesk::host {
namespace {

const runtime::Logger& pacingLogger() {
  static const runtime::Logger logger("CapturePacing");
  return logger;
}

}  // namespace

HostCapturePacingProbe::HostCapturePacingProbe(std::string stage) : stage_(std::move(stage)) {
  intervalsMilliseconds_.reserve(kSummaryIntervals);
  sorted_.reserve(kSummaryIntervals);
}

double HostCapturePacingProbe::percentile(std::span<const double> sorted, double q) {
  if (sorted.empty()) return 0;
  // For 240 values, q = 0.5 gives 119.5, rounded to index 120, and q = 0.95 gives 227.05, rounded
  // to index 227.
  const double position = std::round(q * static_cast<double>(sorted.size() - 1));
  const auto index = static_cast<std::size_t>(std::clamp(position, 0.0, static_cast<double>(sorted.size() - 1)));
  return sorted[index];
}

std::size_t HostCapturePacingProbe::pendingIntervals() const {
  std::lock_guard lock(mutex_);
  return intervalsMilliseconds_.size();
}

void HostCapturePacingProbe::record(double seconds) {
  std::lock_guard lock(mutex_);
  if (lastTimestampSeconds_ && seconds > *lastTimestampSeconds_) {
    intervalsMilliseconds_.push_back((seconds - *lastTimestampSeconds_) * 1000.0);
  }
  lastTimestampSeconds_ = seconds;
  if (intervalsMilliseconds_.size() < kSummaryIntervals) return;
  // Sorting a copy leaves the batch itself in arrival order.
  sorted_.assign(intervalsMilliseconds_.begin(), intervalsMilliseconds_.end());
  std::sort(sorted_.begin(), sorted_.end());
  const double p50 = percentile(sorted_, 0.5);
  const double p95 = percentile(sorted_, 0.95);
  // The limit is strict: an interval of exactly 25 ms is not counted.
  const auto over = std::count_if(sorted_.begin(), sorted_.end(), [](double v) { return v > 25.0; });
  pacingLogger().info(
      "stage=%{public}s samples=%{public}ld interval_p50_ms=%{public}f interval_p95_ms=%{public}f "
      "intervals_over_25ms=%{public}ld",
      stage_, static_cast<std::int64_t>(sorted_.size()), p50, p95, static_cast<std::int64_t>(over));
  intervalsMilliseconds_.clear();
}

}  // namespace vesk::host
