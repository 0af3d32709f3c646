#include "Vesk_Desktop_Host/ui/HostDashboardWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QDateTime>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "Vesk_Desktop_Host/ui/HostApplicationDelegate.h"
#include "Vesk_Desktop_Host/ui/QtText.h"
#include "core/session/readiness/DoctorEngine.h"

namespace vesk::host::ui {
namespace {

// A resize we did not make counts as the owner's drag until it pauses this long.
constexpr int kLiveResizeQuietMs = 300;
// For this long after the window is shown, a resize we did not make is the window manager
// placing and decorating it (often after the first content arrived): nobody can have grabbed an
// edge yet.
constexpr qint64 kWindowManagerSettleMs = 1000;

FitRect toFit(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

}  // namespace

std::string HostDashboardWindow::formatNoticeDate(std::chrono::sys_seconds when, const QLocale& locale,
                                                  const QTimeZone& zone) {
  const QDateTime local = QDateTime::fromSecsSinceEpoch(when.time_since_epoch().count(), zone);
  // The locale's short time, to the minute: a date weeks ahead has no use for seconds.
  QString time = locale.timeFormat(QLocale::ShortFormat);
  static const QRegularExpression kSeconds(QStringLiteral("[:.,]?\\s*s+([.,]z+)?"));
  time.remove(kSeconds);
  return (locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(local.time(), time))
      .trimmed()
      .toStdString();
}

HostDashboardWindow::HostDashboardWindow(HostAppModel& model, HostUpdateController& updates, Services services)
    : model_(model),
      updates_(updates),
      services_(std::move(services)),
      claims_(model, *services_.executor, services_.submitPairingCode) {
  setWindowTitle(qtText(HostApplicationDelegate::kDashboardTitle));
  // Closing hides the window; the application keeps running in the tray.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAttribute(Qt::WA_QuitOnClose, false);

  HostDashboardView::Actions actions;
  actions.findingAction = services_.performFindingAction;
  actions.continuePreparation = [this] { model_.hasPreparedIPadForSetup.set(true); };
  actions.continuePermissions = [this] {
    hasReviewedPermissions_ = true;
    refresh();
  };
  actions.endConnection = services_.endConnection;
  actions.addMac = [this] { model_.showsPairingClaim.set(true); };
  actions.checkForUpdates = [this] { updates_.checkForUpdates(); };
  actions.openURL = services_.openURL;
  // The filtered code may equal the stored one (a seventh digit typed): the field is rendered
  // again either way, so that it never shows what the filter dropped.
  actions.editCode = [this](const std::string& text) {
    claims_.edit(text);
    refresh();
  };
  actions.pasteCode = [this](const std::vector<std::string>& strings) {
    claims_.paste(strings);
    refresh();
  };
  actions.claim = [this] {
    // Completion and cancel belong to a computer that is already registered.
    std::function<void()> onComplete;
    if (model_.isPaired.get()) onComplete = [this] { model_.showsPairingClaim.set(false); };
    claims_.startClaim(std::move(onComplete));
  };
  actions.cancelClaim = [this] { model_.showsPairingClaim.set(false); };

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setWidgetResizable(true);
  view_ = new HostDashboardView(std::move(actions));
  scroll_->setWidget(view_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll_);
  view_->installEventFilter(this);

  liveResizeEnd_ = new QTimer(this);
  liveResizeEnd_->setSingleShot(true);
  liveResizeEnd_->setInterval(kLiveResizeQuietMs);
  connect(liveResizeEnd_, &QTimer::timeout, this, [this] {
    inLiveResize_ = false;
    // What changed during the drag is fitted now.
    if (fitHeldOff_) {
      fitHeldOff_ = false;
      scheduleFit();
    }
  });

  const int width = static_cast<int>(HostWindowFit::kContentWidth);
  setMinimumSize(width, static_cast<int>(HostWindowFit::kMinimumContentHeight));
  setMaximumWidth(width);
  resize(width, static_cast<int>(HostWindowFit::kInitialContentHeight));
  fittedSize_ = size();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }

  observer_ = model_.observation().addObserver([this](HostAppProperty) { refresh(); });
  // The notice shows the controller's status and whether a check can start.
  updatesObserver_ = updates_.addObserver([this] { refresh(); });
  refresh();
}

HostDashboardWindow::~HostDashboardWindow() {
  model_.observation().removeObserver(observer_);
  updates_.removeObserver(updatesObserver_);
}

void HostDashboardWindow::refresh() {
  HostDashboardState state =
      HostDashboardState::from(model_, updates_.hasUpdater(), updates_.status(), hasReviewedPermissions_);
  if (services_.canOpenSettings) {
    for (const std::string_view path : {session::DoctorEngine::kScreenRecordingPane,
                                        session::DoctorEngine::kAccessibilityPane, session::DoctorEngine::kKeyboardSettings}) {
      if (services_.canOpenSettings(path)) state.openableSettings.paths.emplace_back(path);
    }
  }
  view_->render(HostDashboardContent::make(state, [](std::chrono::sys_seconds when) {
    return formatNoticeDate(when, QLocale::system(), QTimeZone::systemTimeZone());
  }));
  measureContent();
}

void HostDashboardWindow::present() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  if (QWindow* window = windowHandle(); window && !followsScreen_) {
    // Follows the window to another screen.
    followsScreen_ = true;
    connect(window, &QWindow::screenChanged, this, [this](QScreen*) { scheduleFit(); });
  }
  raise();
  activateWindow();
}

bool HostDashboardWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) {
    QTimer::singleShot(0, this, [this] { measureContent(); });
  }
  return QWidget::eventFilter(watched, event);
}

void HostDashboardWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);

  if (event->size() == fittedSize_ || !isVisible()) return;
  if (shownFor_.isValid() && shownFor_.elapsed() < kWindowManagerSettleMs) {
    // The window manager's size, not the owner's: the content decides the height.
    scheduleFit();
    return;
  }
  inLiveResize_ = true;
  liveResizeEnd_->start();
}

void HostDashboardWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  shownFor_.start();
}

void HostDashboardWindow::measureContent() {
  // The content's height at its fixed width, rounded up to a whole pixel.
  const int width = view_->width() > 0 ? view_->width() : static_cast<int>(HostWindowFit::kContentWidth);
  const int measured = view_->hasHeightForWidth() ? view_->heightForWidth(width) : view_->sizeHint().height();
  const double height = std::ceil(static_cast<double>(measured));
  if (height == fit_.contentHeight()) return;
  if (fit_.contentHeightChanged(height)) QTimer::singleShot(0, this, [this] { fitWindowToContent(); });
}

void HostDashboardWindow::scheduleFit() {
  if (fit_.scheduleFit()) QTimer::singleShot(0, this, [this] { fitWindowToContent(); });
}

void HostDashboardWindow::fitWindowToContent() {
  fit_.beginScheduledFit();
  QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect frame = frameGeometry();
  const QRect client = geometry();
  const FrameMargins margins{double(client.left() - frame.left()), double(client.top() - frame.top()),
                             double(frame.right() - client.right()), double(frame.bottom() - client.bottom())};
  const std::optional<HostWindowFit::Fit> fitted =
      fit_.fit(toFit(screen->availableGeometry()), toFit(frame), margins, inLiveResize_);

  if (!fitted) {
    fitHeldOff_ = fitHeldOff_ || inLiveResize_;
    return;
  }
  const int minimum = static_cast<int>(std::floor(fitted->minimumContentHeight));
  if (!fitted->frame) {
    setMinimumHeight(minimum);
    return;
  }
  const FitRect& n = *fitted->frame;
  const QRect content(static_cast<int>(n.x + margins.left), static_cast<int>(n.y + margins.top),
                      static_cast<int>(n.width - margins.left - margins.right),
                      static_cast<int>(n.height - margins.top - margins.bottom));
  // No step may force a size of its own: a minimum above the current height would resize the
  // window on the spot, and that resize would pass for the owner's drag and hold off every fit
  // after it. So the minimum goes down first, the frame changes, then the minimum is final.
  fittedSize_ = content.size();
  setMinimumHeight(std::min({minimum, height(), content.height()}));
  setGeometry(content);
  setMinimumHeight(minimum);
}

}  // namespace vesk::host::ui
