#include "Vesk_Desktop_Host/ui/HostUpdateController.h"

#include "Vesk_Desktop_Host/update/SignedAppUpdater.h"

namespace vesk::host::ui {

HostUpdateController::HostUpdateController(HostAppModel& model, runtime::Executor& executor, UpdaterFactory factory)
    : model_(model), executor_(executor), factory_(std::move(factory)) {}

HostUpdateController::~HostUpdateController() = default;

update::AppUpdateError HostUpdateController::makeBusyUpdateError() {
  return update::AppUpdateError{std::string(kBusyErrorDomain), 1, std::string(kBusyErrorDescription)};
}

std::optional<std::string> HostUpdateController::statusAfterFailure(const update::AppUpdateError& error) {
  using Code = update::SignedAppUpdater::ErrorCode;
  if (error.domain != update::SignedAppUpdater::kErrorDomain) return std::nullopt;
  switch (static_cast<Code>(error.code)) {
    case Code::noKey:
      return std::string(kNoUpdateKeyStatus);
    case Code::unusableSettings:
      return std::string(kUnusableSettingsStatus);
    case Code::relaunchRefused:
      return std::string(kRelaunchRefusedStatus);
    default:
      return std::nullopt;
  }
}

void HostUpdateController::startUpdater() {
  if (started_ || !factory_) return;
  started_ = true;
  updater_ = factory_(*this);
  notify();
  if (!updater_) {
    setStatus(std::string(kStartFailedStatus));
    return;
  }
  // The updater keeps the settings; each assignment writes the value back to it.
  setAutomaticallyChecks(updater_->automaticallyChecksForUpdates());
  setAutomaticallyDownloads(updater_->automaticallyDownloadsUpdates());
  if (const std::optional<update::AppUpdateError> failed = updater_->start()) {
    log_.error("update_start_failed domain=%{public}s code=%ld %{public}s", failed->domain,
               static_cast<std::int64_t>(failed->code), failed->description);
    // The signed updater starts only with its feed and key in order: a failed start is one that
    // no waiting mends, and the owner is told which.
    std::string status(kStartFailedStatus);
    if (failed->domain == update::SignedAppUpdater::kErrorDomain) {
      checksCannotWork_ = true;
      status = failed->code == static_cast<int>(update::SignedAppUpdater::ErrorCode::noKey) ? kNoUpdateKeyStatus
                                                                                             : kUnusableSettingsStatus;
    }
    setStatus(std::move(status));
  }
}

void HostUpdateController::checkForUpdates() {
  if (model_.busyState().isBusy()) {
    setStatus(std::string(kBusyStatus));
    return;
  }
  if (!updater_ || !updater_->canCheckForUpdates()) return;
  setStatus(std::nullopt);
  updater_->checkForUpdates();
}

void HostUpdateController::setInstalling(bool installing) {
  if (isInstalling_ == installing) return;
  isInstalling_ = installing;
  notify();
}

void HostUpdateController::setStatus(std::optional<std::string> status) {
  if (status_ == status) return;
  status_ = std::move(status);
  notify();
}

void HostUpdateController::setAutomaticallyChecks(bool enabled) {
  const bool changed = automaticallyChecks_ != enabled;
  automaticallyChecks_ = enabled;
  if (updater_) updater_->setAutomaticallyChecksForUpdates(enabled);
  if (changed) notify();
}

void HostUpdateController::setAutomaticallyDownloads(bool enabled) {
  const bool changed = automaticallyDownloads_ != enabled;
  automaticallyDownloads_ = enabled;
  if (updater_) updater_->setAutomaticallyDownloadsUpdates(enabled);
  if (changed) notify();
}

bool HostUpdateController::installUpdateAtQuit() { return updater_ && updater_->installUpdateAtQuit(); }

HostUpdateController::ObserverID HostUpdateController::addObserver(std::function<void()> observer) {
  const ObserverID id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void HostUpdateController::removeObserver(ObserverID id) { observers_.erase(id); }

void HostUpdateController::notify() {
  // A copy: an observer may add or remove observers.
  const auto observers = observers_;
  for (const auto& [id, observer] : observers) {
    if (observers_.contains(id)) observer();
  }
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

void HostUpdateController::willInstallUpdate(const update::AppcastItem&) { setInstalling(true); }

bool HostUpdateController::shouldPostponeRelaunch(const update::AppcastItem&, std::function<void()> install) {
  installHandler_ = std::move(install);  // an earlier one is dropped unrun
  runPendingInstallIfIdle();
  return true;
}

void HostUpdateController::didFinishUpdateCycle(update::UpdateCheckKind,
                                                const std::optional<update::AppUpdateError>& error) {
  installHandler_ = nullptr;
  setInstalling(false);
  model_.isPreparingAppUpdate.set(false);
  // A cycle that failed (an unreachable feed, a download that did not verify, a replace that
  // failed) must leave a trace: nothing else tells anyone why the host did not update.
  if (error) {
    log_.error("update_cycle_failed domain=%{public}s code=%ld %{public}s", error->domain,
               static_cast<std::int64_t>(error->code), error->description);
  }
  // Nothing was installed and the host goes on as it was, or nothing can be checked at all: the
  // owner is told so wherever the status shows (the settings, the notice), not only in the update
  // window.
  if (error) {
    if (std::optional<std::string> status = statusAfterFailure(*error)) setStatus(std::move(status));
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
    setStatus(std::string(kPostponedStatus));
    return;
  }
  // From here the model takes no new invitation and starts no pairing claim.
  model_.isPreparingAppUpdate.set(true);
  std::function<void()> install = std::move(installHandler_);
  installHandler_ = nullptr;
  executor_.post([install = std::move(install)] { install(); });
}

}  // namespace vesk::host::ui
