/*
 * Compares the wanted activities with the tokens held and begins or ends only what differs, so
 * repeated updates with the same state change nothing. Standby and class are tracked separately
 * and can be held together. Termination runs in two steps, and either one blocks further updates.
 */
#include "Vesk_Desktop_Host/model/HostProcessActivityController.h"

namespace vesk::host {

HostProcessActivityController::HostProcessActivityController(platform::system::ProcessActivityClient& activities)
    : activities_(activities) {}

void HostProcessActivityController::updateActivities(bool keepsMacAwake, bool isPaired, bool sessionsEnabled,
                                                     bool hasActiveSession) {
  if (isTerminating_) return;
  // An active session plays no part, so standby is held on through a session.
  const bool standbyWanted = keepsMacAwake && isPaired && sessionsEnabled;
  if (standbyWanted && !standbyActivity_) {
    standbyActivity_ = activities_.begin(kStandbyOptions, kStandbyReason);
  } else if (!standbyWanted && standbyActivity_) {
    activities_.end(*standbyActivity_);
    standbyActivity_.reset();
  }

  const Activity wanted = session::HostProcessActivityPolicy::activity(isPaired, sessionsEnabled, hasActiveSession);
  // An unchanged class keeps its token. From waiting to an active session, the waiting token is
  // ended below and a new one begun.
  if (wanted == activityClass_) return;
  if (sessionActivity_) {
    activities_.end(*sessionActivity_);
    sessionActivity_.reset();
  }
  activityClass_ = wanted;
  switch (wanted) {
    case Activity::waiting:
      sessionActivity_ = activities_.begin(kWaitingOptions, kWaitingReason);
      logger_.info("process_activity_waiting");
      break;
    case Activity::activeSession:
      sessionActivity_ = activities_.begin(kActiveSessionOptions, kActiveSessionReason);
      logger_.info("process_activity_active_session");
      break;
    case Activity::inactive:
      logger_.info("process_activity_inactive");
      break;
  }
}

void HostProcessActivityController::prepareForTermination() {
  isTerminating_ = true;
  if (standbyActivity_) {
    activities_.end(*standbyActivity_);
    standbyActivity_.reset();
  }
}

void HostProcessActivityController::endAllActivities() {
  isTerminating_ = true;
  if (standbyActivity_) {
    activities_.end(*standbyActivity_);
    standbyActivity_.reset();
  }
  if (sessionActivity_) {
    activities_.end(*sessionActivity_);
    sessionActivity_.reset();
  }
  // Keeps the reported class in line with the tokens, none of which is held now.
  activityClass_ = Activity::inactive;
}

}  // namespace vesk::host
