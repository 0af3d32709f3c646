#include "Vesk_Desktop_Host/ui/HostUpdateController.h"

namespace vesk::host::ui {

void HostUpdateController::startUpdater(std::unique_ptr<AppUpdater> updater) {
  if (started_) return;
  started_ = true;
  updater_ = std::move(updater);
  if (!updater_) status_ = std::string(kStartFailedStatus);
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

}  // namespace vesk::host::ui
