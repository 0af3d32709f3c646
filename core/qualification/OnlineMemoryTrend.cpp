/*
 * Folds memory readings into running means and deviation sums in one pass, which leaves the slope
 * as a single division.
 */
#include "core/qualification/OnlineMemoryTrend.h"

#include <algorithm>
#include <cmath>

#include "core/qualification/SaturatingCounter.h"

namespace vesk::qualification {

namespace {
constexpr double kMicrosPerHour = 3'600'000'000.0;
}

void OnlineMemoryTrend::record(std::uint64_t bytes, std::uint64_t elapsedMicros) {
  if (count_ == kSaturatedCount) {
    overflowed_ = true;
    return;
  }
  const double n = static_cast<double>(count_);
  ++count_;
  if (!baselineBytes_) baselineBytes_ = bytes;
  peakBytes_ = peakBytes_ ? std::max(*peakBytes_, bytes) : bytes;
  finalBytes_ = bytes;

  const double x = static_cast<double>(elapsedMicros) / kMicrosPerHour;
  const double y = static_cast<double>(bytes);
  const double dx = x - meanX_;
  meanX_ += dx / (n + 1);
  meanY_ += (y - meanY_) / (n + 1);
  // Both products pair a deviation from the updated mean with dx, which was taken from the old
  // one, so the means must move first. Readings of 100 bytes at 0 h and 300 at 1 h give sums of
  // 0.5 and 100, hence a slope of 200.
  sumSquaredX_ += (x - meanX_) * dx;
  sumCrossXY_ += (y - meanY_) * dx;
  if (!std::isfinite(meanX_) || !std::isfinite(meanY_) || !std::isfinite(sumSquaredX_) ||
      !std::isfinite(sumCrossXY_)) {
    overflowed_ = true;
  }
}

std::optional<double> OnlineMemoryTrend::slopeBytesPerHour() const {
  // The negated comparison also turns away a NaN sum.
  if (count_ <= 1 || !(sumSquaredX_ > 0)) return std::nullopt;
  const double slope = sumCrossXY_ / sumSquaredX_;
  if (!std::isfinite(slope)) return std::nullopt;
  return slope;
}

}  // namespace vesk::qualification
