#pragma once

#include <cstdint>

namespace vesk::session {

// Decides when a periodic pulse of work has been idle long enough to suspend it: after
// `emptyPulseLimit` consecutive pulses with neither work nor activity, and on every empty pulse
// after that until one with work or activity restarts the count.
class IdleWorkSuspension {
 public:
  // A limit below 1 counts as 1.
  explicit IdleWorkSuspension(std::int64_t emptyPulseLimit)
      : emptyPulseLimit_(emptyPulseLimit < 1 ? 1 : emptyPulseLimit) {}

  // Records one pulse; true when the work should be suspended now.
  bool recordPulse(bool hadWork, bool isActive);
  void reset() { consecutiveEmptyPulses_ = 0; }

  std::int64_t emptyPulseLimit() const { return emptyPulseLimit_; }
  // Never above the limit.
  std::int64_t consecutiveEmptyPulses() const { return consecutiveEmptyPulses_; }

  friend bool operator==(const IdleWorkSuspension&, const IdleWorkSuspension&) = default;

 private:
  std::int64_t emptyPulseLimit_;
  std::int64_t consecutiveEmptyPulses_ = 0;
};

}  // namespace vesk::session
