/*
 * Advances the check with a single counter: the number of steps confirmed so far is also the raw
 * value of the step expected next.
 */
#include "core/pad/session/ConnectionCheckProgress.h"

namespace vesk::session {

std::optional<ConnectionCheckProgress::Step> ConnectionCheckProgress::stepFromRawValue(int raw) {
  for (auto step : kAllSteps) {
    if (static_cast<int>(step) == raw) return step;
  }
  return std::nullopt;
}

bool ConnectionCheckProgress::confirm(Step step, bool isConnected, std::int64_t now, std::int64_t deadline) {
  if (!isConnected || now >= deadline || isComplete()) return false;
  // With display confirmed the count is 1, so click (1) passes while display (0) and scroll (2)
  // are refused.
  if (static_cast<std::int64_t>(step) != confirmedCount_) return false;
  ++confirmedCount_;
  return true;
}

bool ConnectionCheckProgress::isPassed(bool isConnected, std::int64_t now, std::int64_t deadline) const {
  return isConnected && isComplete() && now < deadline;
}

}  // namespace vesk::session
