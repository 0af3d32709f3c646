/*
 * Builds the banner's labels, button and link once, then refills them from plain content on each
 * render. Clicks leave through the two callbacks given at construction; the widget itself neither
 * checks for updates nor opens an address. The address of the last render is kept in a member,
 * which the link handler reads at click time.
 */
#include "Vesk_Desktop_Host/ui/HostUpdateNoticeWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Vesk_Desktop_Host/ui/QtText.h"

namespace vesk::host::ui {

HostUpdateNoticeWidget::HostUpdateNoticeWidget(std::function<void()> onCheck,
                                               std::function<void(const std::string&)> onOpenURL, QWidget* parent)
    : QFrame(parent), onCheck_(std::move(onCheck)), onOpenURL_(std::move(onOpenURL)) {
  setObjectName(qtText(HostUpdateNoticeContent::kAccessibilityID));
  setAccessibleName(objectName());
  // The id holds dots, which an id selector would read as classes: match the name instead.
  setStyleSheet(QStringLiteral("QFrame[objectName=\"%1\"] { background: rgba(120, 120, 128, 0.12); border-radius: 12px; }")
                    .arg(objectName()));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(10);

  // Created without a parent; addLayout below hands it to the outer layout, and so to this widget.
  auto* heading = new QHBoxLayout();
  auto* icon = plainLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_ArrowDown).pixmap(18, 18));
  title_ = plainLabel(this);
  QFont headline = title_->font();
  headline.setBold(true);
  title_->setFont(headline);
  heading->addWidget(icon);
  heading->addWidget(title_, 1);
  stack->addLayout(heading);

  dateLine_ = plainLabel(this);
  dateLine_->setWordWrap(true);
  stack->addWidget(dateLine_);
  explanation_ = plainLabel(this);
  explanation_->setWordWrap(true);
  explanation_->setStyleSheet(QStringLiteral("color: palette(mid);"));
  stack->addWidget(explanation_);

  auto* row = new QHBoxLayout();
  check_ = new QPushButton(qtText(HostUpdateNoticeContent::kCheckButtonText), this);
  check_->setObjectName(qtText(HostUpdateNoticeContent::kCheckButtonID));
  check_->setAccessibleName(check_->objectName());
  connect(check_, &QPushButton::clicked, this, [this] {
    if (onCheck_) onCheck_();
  });
  download_ = plainLabel(this);
  // Rich text is needed for the anchor that render writes. The markup takes in just a constant
  // caption, so no text from the notice is parsed as HTML here.
  download_->setTextFormat(Qt::RichText);
  download_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // With external links on, QLabel would open the target itself and not emit linkActivated, so the
  // handler below would never run.
  download_->setOpenExternalLinks(false);
  // The signal's argument is the placeholder "#download", so it is ignored in favour of the stored
  // address.
  connect(download_, &QLabel::linkActivated, this, [this](const QString&) {
    if (onOpenURL_ && !downloadURL_.empty()) onOpenURL_(downloadURL_);
  });
  row->addWidget(check_);
  row->addWidget(download_);
  row->addStretch(1);
  stack->addLayout(row);
}

void HostUpdateNoticeWidget::render(const HostUpdateNoticeContent& content) {
  title_->setText(QString::fromStdString(content.title));
  // A hidden label takes no room in the layout, so an absent line closes up instead of leaving a
  // gap.
  dateLine_->setVisible(content.dateLine.has_value());
  dateLine_->setText(QString::fromStdString(content.dateLine.value_or("")));
  explanation_->setVisible(content.explanation.has_value());
  explanation_->setText(QString::fromStdString(content.explanation.value_or("")));
  check_->setEnabled(content.checkEnabled);
  // Absence is stored as an empty string, which the click handler takes as nothing to open. This
  // also replaces the address of an earlier notice.
  downloadURL_ = content.downloadURL.value_or("");
  download_->setVisible(content.downloadURL.has_value());
  // The link's target is not the address itself: the click goes through `onOpenURL_`.
  download_->setText(QStringLiteral("<a href=\"#download\">%1</a>")
                         .arg(qtText(HostUpdateNoticeContent::kDownloadLinkText)));
}

}  // namespace vesk::host::ui
