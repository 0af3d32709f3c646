/*
 * Shows the updater's progress in one reused window and carries the owner's answers back. Each
 * show method builds a content value and passes it to present, which redraws the widgets and
 * brings the window forward. Two callbacks are held between calls: the reply to an open question
 * and the cancel of a running download. Buttons and closing the window consume them, and each is
 * cleared before it is called, so it runs at most once.
 */
#include "Vesk_Desktop_Host/ui/HostUpdateWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Vesk_Desktop_Host/ui/QtText.h"

namespace vesk::host::ui {

HostUpdateWindow::HostUpdateWindow(HostVersionLabel current, QWidget* parent)
    : QWidget(parent, Qt::Window), current_(std::move(current)) {
  setObjectName(qtText(HostUpdateWindowContent::kAccessibilityID));
  setWindowTitle(qtText(HostUpdateWindowContent::kWindowTitle));
  // Closing this window must not count as closing the application's last window, which could
  // otherwise end the program.
  setAttribute(Qt::WA_QuitOnClose, false);
  // The width is fixed so that wrapped text changes only the height, which render refits.
  setFixedWidth(440);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(10);
  headline_ = plainLabel(this);
  headline_->setObjectName(qtText(HostUpdateWindowContent::kHeadlineID));
  QFont bold = headline_->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.15);
  headline_->setFont(bold);
  headline_->setWordWrap(true);
  layout->addWidget(headline_);
  message_ = plainLabel(this);
  message_->setObjectName(qtText(HostUpdateWindowContent::kMessageID));
  message_->setWordWrap(true);
  layout->addWidget(message_);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 0);  // indeterminate
  progress_->setTextVisible(false);
  layout->addWidget(progress_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  later_ = new QPushButton(qtText(HostUpdateWindowContent::kLaterButton), this);
  later_->setObjectName(qtText(HostUpdateWindowContent::kLaterID));
  install_ = new QPushButton(qtText(HostUpdateWindowContent::kInstallButton), this);
  install_->setObjectName(qtText(HostUpdateWindowContent::kInstallID));
  close_ = new QPushButton(qtText(HostUpdateWindowContent::kCloseButton), this);
  close_->setObjectName(qtText(HostUpdateWindowContent::kCloseID));
  cancel_ = new QPushButton(qtText(HostUpdateWindowContent::kCancelButton), this);
  cancel_->setObjectName(qtText(HostUpdateWindowContent::kCancelID));
  buttons->addWidget(later_);
  buttons->addWidget(install_);
  buttons->addWidget(cancel_);
  buttons->addWidget(close_);
  layout->addLayout(buttons);
  connect(install_, &QPushButton::clicked, this, [this] { answer(update::UpdateChoice::install); });
  // hide() sends no close event, so closeEvent will not answer for this button; the reply has to
  // be given here. The cancel button calls cancelDownload itself for the same reason.
  connect(later_, &QPushButton::clicked, this, [this] {
    answer(update::UpdateChoice::later);
    hide();
  });
  connect(close_, &QPushButton::clicked, this, [this] { hide(); });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    cancelDownload();
    hide();
  });
  // Uses render, not present: the widgets get a consistent first state while the window stays
  // hidden until the updater has something to show. It must come after all the widgets exist,
  // since render touches them.
  render(HostUpdateWindowContent::checking());
}

HostUpdateWindow::~HostUpdateWindow() {
  // The question goes unanswered: the updater takes that as "later".
  reply_ = nullptr;
}

void HostUpdateWindow::showCheckingForUpdates() { present(HostUpdateWindowContent::checking()); }

void HostUpdateWindow::showUpToDate() { present(HostUpdateWindowContent::upToDate(current_)); }

void HostUpdateWindow::showUpdateFound(const update::AppcastItem& item, std::function<void(update::UpdateChoice)> reply) {
  // A question still open is answered first; there is one at a time.
  if (reply_) answer(update::UpdateChoice::later);
  // render leaves this reply alone, so the question stays open until a button, a close or a newer
  // question answers it, or the window is destroyed.
  reply_ = std::move(reply);
  present(HostUpdateWindowContent::found(item, current_));
}

void HostUpdateWindow::showDownloading(const update::AppcastItem& item, std::function<void()> cancel) {
  // Can be set before present because render drops the cancel only for stages other than
  // downloading. A repeated call replaces the earlier cancel without running it.
  onCancel_ = std::move(cancel);
  present(HostUpdateWindowContent::downloading(item));
}

void HostUpdateWindow::cancelDownload() {
  // Moved to a local first: the callback may lead back into this window, and it must then find no
  // cancel left to run a second time. The explicit null is needed because a moved-from
  // std::function has an unspecified state.
  std::function<void()> cancel = std::move(onCancel_);
  onCancel_ = nullptr;
  if (cancel) cancel();
}

void HostUpdateWindow::showReadyToInstall(const update::AppcastItem& item) {
  present(HostUpdateWindowContent::readyToInstall(item));
}

void HostUpdateWindow::showUpdateError(const update::AppUpdateError& error) {
  present(HostUpdateWindowContent::failed(error));
}

// Reached when the window is closed, for example from its title bar, not through the buttons,
// which hide it. Both callbacks are settled before the base class handles the event.
void HostUpdateWindow::closeEvent(QCloseEvent* event) {
  if (reply_) answer(update::UpdateChoice::later);
  if (content_.stage == HostUpdateWindowContent::Stage::downloading) cancelDownload();
  QWidget::closeEvent(event);
}

// Does nothing without an open question. The reply is detached before the call, so a new question
// asked from inside it is stored in reply_ and not wiped afterwards.
void HostUpdateWindow::answer(update::UpdateChoice choice) {
  std::function<void(update::UpdateChoice)> reply = std::move(reply_);
  reply_ = nullptr;
  if (reply) reply(choice);
}

// Shown before it is raised and activated, since a hidden window cannot take the focus.
void HostUpdateWindow::present(HostUpdateWindowContent content) {
  render(std::move(content));
  show();
  raise();
  activateWindow();
}

void HostUpdateWindow::render(HostUpdateWindowContent content) {
  content_ = std::move(content);
  // The download's cancel belongs to the download stage only.
  if (content_.stage != HostUpdateWindowContent::Stage::downloading) onCancel_ = nullptr;
  headline_->setText(qtText(content_.headline));
  message_->setText(qtText(content_.message));
  // The checking stage has no message; hiding the label keeps an empty row out of the layout.
  message_->setVisible(!content_.message.empty());
  progress_->setVisible(content_.showsProgress);
  install_->setVisible(content_.showsChoice);
  later_->setVisible(content_.showsChoice);
  close_->setVisible(content_.showsClose);
  cancel_->setVisible(content_.showsCancel);
  if (content_.showsChoice) install_->setDefault(true);
  if (content_.showsClose) close_->setDefault(true);
  // Comes last, when texts and visibility are settled, so the height fits what is now shown.
  adjustSize();
}

}  // namespace vesk::host::ui
