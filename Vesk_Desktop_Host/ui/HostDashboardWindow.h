#pragma once

#include <QWidget>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/ui/HostUpdateController.h"

class QLabel;
class QVBoxLayout;

namespace vesk::host::ui {

// The dashboard window: 520 points wide, at least 240 high, titled "Vesk Desktop Host", kept for
// the life of the process (closing it hides it). Its content is the dashboard view; until that
// view exists the window shows the host's status line. Main thread; the model outlives it.
class HostDashboardWindow final : public QWidget {
 public:
  explicit HostDashboardWindow(HostAppModel& model, HostUpdateController& updates);
  ~HostDashboardWindow() override;

  // Shows the window un-minimised, raised and focused.
  void present();
  // The area the dashboard view fills.
  QVBoxLayout* contentLayout() { return content_; }

 private:
  void refresh();

  HostAppModel& model_;
  HostUpdateController& updates_;
  QVBoxLayout* content_;
  QLabel* status_;
  ObservationRegistry::ObserverID observer_;
};

}  // namespace vesk::host::ui
