/*
 * Derives the dirty-metadata totals and shares from a snapshot's stored counters.
 */
#include "core/media/quality/RetinaFlowObservabilitySnapshot.h"

#include <limits>

namespace vesk::media {

namespace {
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
}  // namespace

std::uint64_t RetinaFlowObservabilitySnapshot::dirtySampleCount() const {
  return saturatingAdd(saturatingAdd(dirtyValidCount, dirtyMissingCount), dirtyContradictoryCount);
}

std::optional<double> RetinaFlowObservabilitySnapshot::fractionOf(std::uint64_t count) const {
  const std::uint64_t total = dirtySampleCount();
  // No judged frames means no share, rather than a division by zero. With 3 valid, 1 missing and 0
  // contradictory, the valid share is 3 / 4 = 0.75.
  if (total == 0) return std::nullopt;
  return static_cast<double>(count) / static_cast<double>(total);
}

}  // namespace vesk::media
