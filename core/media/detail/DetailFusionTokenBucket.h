#pragma once

#include <cstdint>

namespace vesk::media {

// Meters the bytes handed to the detail channel against the detail budget. Starts full; refills
// at rate ÷ 8 bytes per second up to 375,000 bytes. Time comes in as monotonic microseconds.
struct DetailFusionTokenBucket {
  static constexpr double capacityBytes = 375'000;

  double availableBytes = capacityBytes;
  std::uint64_t lastRefillMicros = 0;

  // A full bucket at `now`.
  static constexpr DetailFusionTokenBucket make(std::uint64_t now) { return DetailFusionTokenBucket{capacityBytes, now}; }

  // Refills up to `now` at `rateBps`, then takes `bytes` when that many are available. Refuses
  // without touching the bucket for bytes < 1, a rate < 1 or a time before the last refill; the
  // refill is kept even when the bytes are refused.
  bool consume(std::int64_t bytes, std::uint64_t now, std::int64_t rateBps);

  friend bool operator==(const DetailFusionTokenBucket&, const DetailFusionTokenBucket&) = default;
};

}  // namespace vesk::media
