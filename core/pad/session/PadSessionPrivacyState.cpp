/*
 * Holds the cover as one flag that update sets and the decision on return clears.
 */
#include "core/pad/session/PadSessionPrivacyState.h"

namespace vesk::session {

void PadSessionPrivacyState::update(bool hasProtectedSession, bool isForeground) {
  // Without this return, the assignment below would raise the cover over a protected session in
  // the foreground.
  if (hasProtectedSession && isForeground) return;
  isPrivacyCoverVisible_ = hasProtectedSession;
}

PadSessionPrivacyState::ForegroundDecision PadSessionPrivacyState::foregroundDecision(bool hasProtectedSession) {
  isPrivacyCoverVisible_ = false;
  return hasProtectedSession ? ForegroundDecision::resume : ForegroundDecision::noProtectedSession;
}

}  // namespace vesk::session
