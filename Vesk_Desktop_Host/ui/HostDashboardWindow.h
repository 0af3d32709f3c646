#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/ui/HostDashboardView.h"
#include "Vesk_Desktop_Host/ui/HostUpdateController.h"
#include "Vesk_Desktop_Host/ui/HostWindowFit.h"
#include "Vesk_Desktop_Host/ui/PairingClaimController.h"
#include "core/runtime/Executor.h"

class QLocale;
class QScrollArea;
class QTimeZone;
class QTimer;

namespace vesk::host::ui {

// The dashboard window, titled "Vesk Desktop Host": the dashboard view in a vertical scroll area,
// 520 wide, as tall as the view's content within the screen's available area (`HostWindowFit`),
// re-fitted after every change of the content's height or of the screen, never while the owner
// drags an edge; a fit held off by a drag runs when the drag ends. The resizes the window manager
// makes as it places the window that was just shown are its own, not the owner's: they are
// answered with a fit. Kept for the life of the process (closing it hides it, the view state stays).
// It re-renders from the model whenever an observed property changes. Main thread; the model and
// the services outlive it.
class HostDashboardWindow final : public QWidget {
 public:
  // What the dashboard asks of the rest of the host.
  struct Services {
    runtime::Executor* executor = nullptr;
    std::function<void(const session::DoctorAction&)> performFindingAction;
    // Whether a finding's settings link opens anything here; none: nothing does.
    std::function<bool(std::string_view path)> canOpenSettings;
    std::function<void()> endConnection;
    PairingClaimController::Submit submitPairingCode;
    std::function<void(const std::string&)> openURL;
  };

  HostDashboardWindow(HostAppModel& model, HostUpdateController& updates, Services services);
  ~HostDashboardWindow() override;

  // Shows the window un-minimised, raised and focused.
  void present();
  // Renders the model now (it also follows the model's changes by itself).
  void refresh();

  HostDashboardView& view() { return *view_; }
  const HostWindowFit& fit() const { return fit_; }

  // The date of a scheduled update notice: the locale's short date and its short time to the
  // minute, in `zone`.
  static std::string formatNoticeDate(std::chrono::sys_seconds when, const QLocale& locale, const QTimeZone& zone);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void measureContent();
  void scheduleFit();
  void fitWindowToContent();

  HostAppModel& model_;
  HostUpdateController& updates_;
  Services services_;
  PairingClaimController claims_;
  bool hasReviewedPermissions_ = false;
  QScrollArea* scroll_;
  HostDashboardView* view_;
  HostWindowFit fit_;
  // Our own last frame change, to tell it from the owner's resize.
  QSize fittedSize_;
  bool inLiveResize_ = false;
  // A fit was held off by the owner's drag: it runs when the drag ends.
  bool fitHeldOff_ = false;
  // When the window was last shown: the window manager's own resizes come right after.
  QElapsedTimer shownFor_;
  bool followsScreen_ = false;
  QTimer* liveResizeEnd_;
  ObservationRegistry::ObserverID observer_;
  HostUpdateController::ObserverID updatesObserver_ = 0;
};

}  // namespace vesk::host::ui
