#pragma once

#include <cstdint>

namespace vesk::session {

// Whether the last run of periodic work is stale: older than one and a half periods.
struct PeriodicWorkFreshnessPolicy {
  PeriodicWorkFreshnessPolicy() = delete;

  // All three times share one unit. Disabled work, or work without a period, is always due
  // (true). Without a valid last run (0, or later than `now`) nothing has aged (false).
  // Otherwise true when `now - lastRunAt` exceeds `interval + interval / 2` (the half truncated;
  // the tolerance saturates at the largest value rather than wrapping).
  static bool isStale(bool isEnabled, std::uint64_t now, std::uint64_t lastRunAt, std::uint64_t interval);
};

}  // namespace vesk::session
