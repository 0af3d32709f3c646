#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vesk::media {

// Durations of the luma analysis in ten fixed buckets (upper bounds 100, 250, 500, 750, 1000,
// 1500, 2000, 4000, 8000 µs and unbounded), with the count and the longest duration. Percentiles
// are read as bucket upper bounds, so the figures stay meaningful with constant storage.
// A plain value; the owner serialises calls.
struct RetinaFlowTimingHistogram {
  static constexpr std::array<std::uint64_t, 10> upperBoundsMicros{
      100, 250, 500, 750, 1000, 1500, 2000, 4000, 8000, UINT64_MAX};

  std::array<std::uint64_t, 10> buckets{};
  std::uint64_t count = 0;
  std::uint64_t maximumMicroseconds = 0;

  void record(std::uint64_t micros);
  // The upper bound of the first bucket at which the running count reaches max(ceil(f × count),
  // 1); `fallback` when none does; none when nothing was recorded.
  std::optional<std::uint64_t> percentileUpperBound(double fraction, std::optional<std::uint64_t> fallback) const;

  friend bool operator==(const RetinaFlowTimingHistogram&, const RetinaFlowTimingHistogram&) = default;
};

}  // namespace vesk::media
