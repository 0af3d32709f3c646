/*
 * Sorts finite values into buckets with fixed upper bounds while keeping count, sum and extremes,
 * then answers percentile queries from the bucket counts. The static functions hand out constant
 * tables, the constructor sizes the buckets from one of them, and the percentile walk reads what
 * record has filled. A percentile is therefore normally a bucket limit, not an exact recorded
 * value.
 */
#include "core/qualification/FixedMetricHistogram.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/qualification/SaturatingCounter.h"

namespace vesk::qualification {
namespace {

constexpr std::array<double, 10> kFramesPerSecond{15, 24, 30, 45, 55, 60, 90, 120, 144, 240};
constexpr std::array<double, 15> kFrameJitter{0.1, 0.25, 0.5, 1,   2,   4,    8,    16.667,
                                              33.333, 35, 50, 100, 250, 1000, 60000};
// The leading 0 gives a drop fraction of exactly zero its own bucket.
constexpr std::array<double, 10> kFrameDropFraction{0, 0.001, 0.005, 0.01, 0.02, 0.05, 0.1, 0.25, 0.5, 1};
constexpr std::array<double, 15> kInputRoundTrip{1, 2, 4, 8, 16, 33, 50, 80, 100, 150, 250, 500, 1000, 5000, 60000};
constexpr std::array<double, 11> kProcessCPU{1, 5, 10, 15, 25, 50, 75, 100, 200, 400, 800};

}  // namespace

std::span<const double> FixedMetricHistogram::framesPerSecondBounds() { return kFramesPerSecond; }
std::span<const double> FixedMetricHistogram::frameJitterBounds() { return kFrameJitter; }
std::span<const double> FixedMetricHistogram::frameDropFractionBounds() { return kFrameDropFraction; }
std::span<const double> FixedMetricHistogram::inputRoundTripBounds() { return kInputRoundTrip; }
std::span<const double> FixedMetricHistogram::processCPUBounds() { return kProcessCPU; }

// The span is kept and its numbers are not copied, so the table must outlive the histogram.
FixedMetricHistogram::FixedMetricHistogram(std::span<const double> upperBounds)
    : upperBounds_(upperBounds), buckets_(upperBounds.size(), 0) {}

void FixedMetricHistogram::record(double value) {
  // Without this test negative infinity would satisfy value <= b and land in the first bucket.
  if (!std::isfinite(value)) {
    overflowed_ = true;
    return;
  }
  // Bounds are inclusive: with the jitter table 16.667 falls in the bucket of that bound, and 17
  // in the one of 33.333.
  const auto bound = std::find_if(upperBounds_.begin(), upperBounds_.end(), [value](double b) { return value <= b; });
  if (bound == upperBounds_.end()) {
    overflowed_ = true;
    return;
  }
  const auto index = static_cast<std::size_t>(bound - upperBounds_.begin());
  if (!saturatingIncrement(count_)) overflowed_ = true;
  if (!saturatingIncrement(buckets_[index])) overflowed_ = true;
  if (const double sum = sum_ + value; std::isfinite(sum)) {
    sum_ = sum;
  } else {
    overflowed_ = true;
  }
  minimum_ = minimum_ ? std::min(*minimum_, value) : value;
  maximum_ = maximum_ ? std::max(*maximum_, value) : value;
}

std::optional<double> FixedMetricHistogram::percentileUpperBound(double fraction) const {
  if (count_ == 0) return std::nullopt;
  const double exactRank = std::max(std::ceil(fraction * static_cast<double>(count_)), 1.0);
  // Near a saturated count the double rank can round up to 2^64; clamp it to the largest count.
  const std::uint64_t rank = exactRank >= 18446744073709551616.0 ? kSaturatedCount : static_cast<std::uint64_t>(exactRank);
  // With bucket counts 2, 0, 3 and fraction 0.5 the rank is ceil(2.5) = 3; the running totals are
  // 2, 2, 5, so the third bound is returned.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    if (!saturatingAdd(total, buckets_[i]) || total >= rank) return upperBounds_[i];
  }
  return maximum_;
}

}  // namespace vesk::qualification
