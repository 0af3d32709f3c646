/*
 * Refills the bucket for the elapsed time, then takes the requested bytes in full or not at all.
 */
#include "core/media/detail/DetailFusionTokenBucket.h"

#include <algorithm>

namespace vesk::media {

bool DetailFusionTokenBucket::consume(std::int64_t bytes, std::uint64_t now, std::int64_t rateBps) {
  if (bytes < 1 || rateBps < 1) return false;
  // The times are unsigned, so an earlier one would wrap to a huge refill. At 2,000,000 bps,
  // 10,000 µs add 2,500 bytes.
  if (now < lastRefillMicros) return false;
  availableBytes = std::min(availableBytes + static_cast<double>(now - lastRefillMicros) / 1'000'000.0 *
                                                 static_cast<double>(rateBps) * 0.125,
                            capacityBytes);
  lastRefillMicros = now;
  if (availableBytes >= static_cast<double>(bytes)) {
    availableBytes -= static_cast<double>(bytes);
    return true;
  }
  return false;
}

}  // namespace vesk::media
