#include "Vesk_Desktop_Host/ui/UnregisterController.h"

namespace vesk::host::ui {

bool UnregisterController::start() {
  if (task_.isRunning()) return false;
  // A finished one is simply replaced.
  task_.replace(TaskHandle::start(unregister_(), executor_));
  return true;
}

}  // namespace vesk::host::ui
