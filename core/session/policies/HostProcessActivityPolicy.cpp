/*
 * Ranks the host's activity by testing for an active session first, so that flag wins even on an
 * unpaired host.
 */
#include "core/session/policies/HostProcessActivityPolicy.h"

namespace vesk::session {

HostProcessActivity HostProcessActivityPolicy::activity(bool isPaired, bool sessionsEnabled, bool hasActiveSession) {
  if (hasActiveSession) return HostProcessActivity::activeSession;
  if (isPaired && sessionsEnabled) return HostProcessActivity::waiting;
  return HostProcessActivity::inactive;
}

}  // namespace vesk::session
