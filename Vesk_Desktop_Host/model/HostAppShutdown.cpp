#include "Vesk_Desktop_Host/model/HostAppShutdown.h"

namespace vesk::host {

runtime::Task<void> HostAppShutdown::run() {
  // Nothing new starts from here on: no readiness run, no presence, no invitation.
  model.isShuttingDown.set(true);
  if (activities != nullptr) activities->prepareForTermination();
  model.startupTask().cancel();
  model.updatePolicyTask().cancel();
  invitations.cancel();
  model.cancelReadinessRun();
  model.tokenRefreshTask.get().cancel();
  recovery.stop();
  model.evaluatePresence(HostAppModel::Trigger::stateChanged);
  // Audio goes first so that nothing more of the computer's sound reaches the tablet while the
  // connection is being ended.
  driver.setSystemAudioEnabled(false);
  // A running session ends as the user's disconnect, so the tablet hears why it ended.
  sessions.endConnection();
  if (const TaskHandle teardown = model.sessionTeardownTask.get()) {
    auto ended = teardown.join();
    co_await ended;
  }
  runtime::Task<void> stopping = driver.stop();
  co_await stopping;
  if (activities != nullptr) activities->endAllActivities();
}

}  // namespace vesk::host
