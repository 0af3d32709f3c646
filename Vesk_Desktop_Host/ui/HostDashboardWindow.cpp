#include "Vesk_Desktop_Host/ui/HostDashboardWindow.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Vesk_Desktop_Host/ui/HostMenuBarContent.h"

namespace vesk::host::ui {

HostDashboardWindow::HostDashboardWindow(HostAppModel& model, HostUpdateController& updates)
    : model_(model), updates_(updates) {
  setWindowTitle(QStringLiteral("Vesk Desktop Host"));
  setObjectName(QStringLiteral("vesk.host.dashboard"));
  setMinimumSize(520, 240);
  setMaximumWidth(520);
  resize(520, 320);
  // Closing hides the window; the application keeps running in the tray.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAttribute(Qt::WA_QuitOnClose, false);
  content_ = new QVBoxLayout(this);
  content_->setContentsMargins(20, 20, 20, 20);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("vesk.host.dashboard.status"));
  status_->setAlignment(Qt::AlignCenter);
  content_->addWidget(status_);
  observer_ = model_.observation().addObserver([this](HostAppProperty) { refresh(); });
  refresh();
}

HostDashboardWindow::~HostDashboardWindow() { model_.observation().removeObserver(observer_); }

void HostDashboardWindow::refresh() {
  const HostMenuBarState state = HostMenuBarState::from(model_, updates_.hasUpdater());
  status_->setText(QString::fromUtf8(
      HostMenuBarContent::statusLine(state.phase, state.isPaired, state.sessionsEnabled).data()));
}

void HostDashboardWindow::present() {
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

}  // namespace vesk::host::ui
