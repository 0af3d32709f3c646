#include "Vesk_Desktop_Host/ui/HostApplicationDelegate.h"

namespace vesk::host::ui {

HostApplicationDelegate::HostApplicationDelegate(HostAppModel& model, HostAppActions& actions,
                                                 runtime::Executor& executor, HostUpdateController& updates,
                                                 HostApplicationShell& shell,
                                                 std::function<runtime::Task<void>()> shutdown)
    : model_(model),
      actions_(actions),
      executor_(executor),
      updates_(updates),
      shell_(shell),
      shutdown_(std::move(shutdown)) {}

void HostApplicationDelegate::didFinishLaunching(bool launchedAtLogin) {
  updates_.startUpdater();
  if (!launchedAtLogin) showDashboard(false);
  launchTask_ = TaskHandle::start(finishLaunch(this, launchedAtLogin), executor_);
}

runtime::Task<void> HostApplicationDelegate::finishLaunch(HostApplicationDelegate* self, bool launchedAtLogin) {
  if (const TaskHandle startup = self->model_.startupTask()) {
    auto started = startup.join();
    co_await started;
  }
  // A login launch stays in the tray unless the computer still has to be paired.
  if (launchedAtLogin && !self->model_.isPaired.get() && !self->model_.isShuttingDown.get()) {
    self->showDashboard(false);
  }
}

void HostApplicationDelegate::didBecomeActive() {
  // An activation still waiting for start-up covers this one: it handles the active phase
  // once start-up is over, and a second one would only start a run to replace its run.
  if (activeTask_.isRunning()) return;
  activeTask_ = TaskHandle::start(becomeActive(this), executor_);
}

runtime::Task<void> HostApplicationDelegate::becomeActive(HostApplicationDelegate* self) {
  if (const TaskHandle startup = self->model_.startupTask()) {
    auto started = startup.join();
    co_await started;
  }
  self->actions_.handleScenePhase(HostAppActions::ScenePhase::active);
}

void HostApplicationDelegate::showDashboard(bool showPairingClaim) {
  if (model_.isShuttingDown.get()) return;
  if (showPairingClaim) model_.showsPairingClaim.set(true);
  shell_.presentDashboard();
}

HostApplicationDelegate::TerminateReply HostApplicationDelegate::shouldTerminate() {
  if (terminationPending_) return TerminateReply::later;
  if (updates_.isInstalling()) {
    if (model_.busyState().isBusy()) return TerminateReply::cancel;
    model_.isPreparingAppUpdate.set(true);
  }
  if (model_.hasActiveSession()) {
    const bool endConnection = shell_.confirmEndConnection();
    // The alert runs its own event loop: a quit that nobody is asked about (a signal) may have
    // started the shutdown meanwhile, and that one answers, whatever was chosen here.
    if (terminationPending_) return TerminateReply::later;
    if (!endConnection) return TerminateReply::cancel;
  }
  terminationPending_ = true;
  terminationTask_ = TaskHandle::start(terminateAfterShutdown(this), executor_);
  return TerminateReply::later;
}

void HostApplicationDelegate::terminateWithoutAsking() {
  if (terminationPending_) return;
  terminationPending_ = true;
  terminationTask_ = TaskHandle::start(terminateAfterShutdown(this), executor_);
}

runtime::Task<void> HostApplicationDelegate::terminateAfterShutdown(HostApplicationDelegate* self) {
  runtime::Task<void> shutdown = self->shutdown_();
  co_await shutdown;
  self->shell_.terminate();
}

}  // namespace vesk::host::ui
