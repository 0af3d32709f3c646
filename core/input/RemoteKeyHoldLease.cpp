/*
 * Keeps one deadline per held key, which hold sets, renew pushes forward and expire collects. Time
 * comes in from the caller, so nothing expires until expire is called.
 */
#include "core/input/RemoteKeyHoldLease.h"

#include <limits>

namespace vesk::input {

runtime::Micros RemoteKeyHoldLease::deadlineAfter(runtime::Micros nowMicros) {
  // Saturate instead of wrapping: a wrapped deadline would expire the key at once.
  constexpr runtime::Micros kMax = std::numeric_limits<runtime::Micros>::max();
  return nowMicros > kMax - kLeaseDurationMicros ? kMax : nowMicros + kLeaseDurationMicros;
}

void RemoteKeyHoldLease::hold(HIDUsage usage, runtime::Micros nowMicros) {
  // A usage that already has a lease may still be extended when the table is full.
  if (deadlines_.size() >= kMaximumLeases && !deadlines_.contains(usage)) return;
  deadlines_[usage] = deadlineAfter(nowMicros);
}

void RemoteKeyHoldLease::renew(HIDUsage usage, runtime::Micros nowMicros) {
  const auto it = deadlines_.find(usage);
  // A deadline equal to now counts as passed, matching expire. A key held at 1,000,000 can be
  // renewed up to 2,499,999.
  if (it == deadlines_.end() || nowMicros >= it->second) return;
  it->second = deadlineAfter(nowMicros);
}

void RemoteKeyHoldLease::release(HIDUsage usage) { deadlines_.erase(usage); }

std::vector<HIDUsage> RemoteKeyHoldLease::expire(runtime::Micros nowMicros) {
  std::vector<HIDUsage> expired;
  for (auto it = deadlines_.begin(); it != deadlines_.end();) {  // ascending by usage
    if (it->second <= nowMicros) {
      expired.push_back(it->first);
      it = deadlines_.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

// Unlike expire, this does not report which keys were dropped.
void RemoteKeyHoldLease::removeAll() { deadlines_.clear(); }

}  // namespace vesk::input
