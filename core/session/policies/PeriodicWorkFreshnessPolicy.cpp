/*
 * Settles the special cases first, then compares the age with a tolerance.
 */
#include "core/session/policies/PeriodicWorkFreshnessPolicy.h"

#include <limits>

namespace vesk::session {

bool PeriodicWorkFreshnessPolicy::isStale(bool isEnabled, std::uint64_t now, std::uint64_t lastRunAt,
                                          std::uint64_t interval) {
  if (!isEnabled || interval == 0) return true;
  // Rejecting a future run also keeps the unsigned subtraction below from wrapping.
  if (lastRunAt == 0 || lastRunAt > now) return false;
  const std::uint64_t half = interval / 2;
  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // Comparing before adding avoids overflow; interval 3 gives tolerance 3 + 1 = 4.
  const std::uint64_t tolerance = interval > largest - half ? largest : interval + half;
  return now - lastRunAt > tolerance;
}

}  // namespace vesk::session
