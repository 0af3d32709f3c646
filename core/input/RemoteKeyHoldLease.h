#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/input/KeyboardTransition.h"
#include "core/runtime/Clock.h"

namespace vesk::input {

// Deadlines of the keys the tablet asked to hold down natively. The tablet keeps each deadline
// moving with renewals; a key whose deadline passes is released by the owner's expiry timer, so a
// lost release or a silent tablet never leaves a key pressed. A plain value: the owner guards it.
class RemoteKeyHoldLease {
 public:
  static constexpr runtime::Micros kLeaseDurationMicros = 1'500'000;
  static constexpr std::size_t kMaximumLeases = 32;

  // Starts or extends the lease of `usage` to `nowMicros` + 1.5 s. When 32 other usages already
  // hold a lease, nothing happens.
  void hold(HIDUsage usage, runtime::Micros nowMicros);
  // Extends a lease only while it is still running (strictly before its deadline); an expired or
  // missing lease is not revived.
  void renew(HIDUsage usage, runtime::Micros nowMicros);
  void release(HIDUsage usage);
  // Removes and returns, ascending, every usage whose deadline is at or before `nowMicros`.
  std::vector<HIDUsage> expire(runtime::Micros nowMicros);
  void removeAll();

  const std::map<HIDUsage, runtime::Micros>& deadlines() const { return deadlines_; }

 private:
  static runtime::Micros deadlineAfter(runtime::Micros nowMicros);

  std::map<HIDUsage, runtime::Micros> deadlines_;
};

}  // namespace vesk::input
