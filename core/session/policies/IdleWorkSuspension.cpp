#include "core/session/policies/IdleWorkSuspension.h"

namespace vesk::session {

bool IdleWorkSuspension::recordPulse(bool hadWork, bool isActive) {
  if (hadWork || isActive) {
    consecutiveEmptyPulses_ = 0;
    return false;
  }
  // The count is held at the limit, so this cannot overflow even for the largest limit.
  if (consecutiveEmptyPulses_ < emptyPulseLimit_) ++consecutiveEmptyPulses_;
  return consecutiveEmptyPulses_ >= emptyPulseLimit_;
}

}  // namespace vesk::session
