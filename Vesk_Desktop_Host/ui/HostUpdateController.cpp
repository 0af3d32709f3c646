#include "Vesk_Desktop_Host/ui/HostUpdateController.h"

namespace vesk::host::ui {

HostUpdateController::HostUpdateController(HostAppModel& model, runtime::Executor& executor, UpdaterFactory factory)
    : model_(model), executor_(executor), factory_(std::move(factory)) {}

HostUpdateController::~HostUpdateController() = default;

update::AppUpdateError HostUpdateController::makeBusyUpdateError() {
  return update::AppUpdateError{std::string(kBusyErrorDomain), 1, std::string(kBusyErrorDescription)};
}

void HostUpdateController::startUpdater() {
  if (started_ || !factory_) return;
  started_ = true;
  auto made = factory_(*this);
  if (!made.ok()) {
    log_.error("update_start_failed domain=%{public}s code=%ld %{public}s", made.error().domain,
               static_cast<std::int64_t>(made.error().code), made.error().description);
    status_ = std::string(kStartFailedStatus);
    return;
  }
  updater_ = std::move(*made);
}

void HostUpdateController::checkForUpdates() {
  if (model_.busyState().isBusy()) {
    status_ = std::string(kBusyStatus);
    return;
  }
  if (!updater_ || !updater_->canCheckForUpdates()) return;
  status_.reset();
  updater_->checkForUpdates();
}

std::optional<update::AppUpdateError> HostUpdateController::refusalWhileBusy() const {
  if (model_.busyState().isBusy()) return makeBusyUpdateError();
  return std::nullopt;
}

std::optional<update::AppUpdateError> HostUpdateController::mayPerformUpdateCheck(update::UpdateCheckKind) {
  return refusalWhileBusy();
}

std::optional<update::AppUpdateError> HostUpdateController::shouldProceedWithUpdate(const update::AppcastItem&,
                                                                                    update::UpdateCheckKind) {
  return refusalWhileBusy();
}

void HostUpdateController::willInstallUpdate(const update::AppcastItem&) { isInstalling_ = true; }

bool HostUpdateController::shouldPostponeRelaunch(const update::AppcastItem&, std::function<void()> install) {
  installHandler_ = std::move(install);  // an earlier one is dropped unrun
  runPendingInstallIfIdle();
  return true;
}

void HostUpdateController::didFinishUpdateCycle(update::UpdateCheckKind,
                                                const std::optional<update::AppUpdateError>& error) {
  installHandler_ = nullptr;
  isInstalling_ = false;
  model_.isPreparingAppUpdate.set(false);
  // A cycle that failed (an unreachable feed, a download that did not verify, a replace that
  // failed) must leave a trace: nothing else tells anyone why the host did not update.
  if (error) {
    log_.error("update_cycle_failed domain=%{public}s code=%ld %{public}s", error->domain,
               static_cast<std::int64_t>(error->code), error->description);
  }
}

void HostUpdateController::runPendingInstallIfIdle() {
  bool canInstallNow = false;
  std::weak_ptr<int> alive = alive_;
  // Re-evaluated in a main-thread job at the next change of anything the busy state reads.
  model_.observation().track([&] { canInstallNow = !model_.busyState().isBusy(); },
                             [this, alive] {
                               executor_.post([this, alive] {
                                 if (alive.lock()) runPendingInstallIfIdle();
                               });
                             });
  if (!installHandler_) return;
  if (!canInstallNow) {
    status_ = std::string(kPostponedStatus);
    return;
  }
  // From here the model takes no new invitation and starts no pairing claim.
  model_.isPreparingAppUpdate.set(true);
  std::function<void()> install = std::move(installHandler_);
  installHandler_ = nullptr;
  executor_.post([install = std::move(install)] { install(); });
}

}  // namespace vesk::host::ui
