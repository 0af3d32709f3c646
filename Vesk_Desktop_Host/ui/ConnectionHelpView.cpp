/*
 * Turns the help sections into Qt widgets and wraps them in a scrolling dialog. The view builds
 * its labels once, in its constructor, and hands a clicked address to the callback it was given
 * instead of opening it itself. The sheet adds a title bar that stays in place above the scroll
 * area, and passes its callback on to the view.
 */
#include "Vesk_Desktop_Host/ui/ConnectionHelpView.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Vesk_Desktop_Host/ui/ConnectionHelpContent.h"
#include "Vesk_Desktop_Host/ui/HostSettingsContent.h"
#include "Vesk_Desktop_Host/ui/QtText.h"

namespace vesk::host::ui {

ConnectionHelpView::ConnectionHelpView(std::function<void(const std::string&)> openURL, QWidget* parent)
    : QWidget(parent) {
  setObjectName(qtText(ConnectionHelpContent::kAccessibilityID));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 8, 16, 16);
  layout->setSpacing(6);
  for (const auto& section : ConnectionHelpContent::sections()) {
    auto* header = plainLabel(QString::fromStdString(section.header), this);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    header->setContentsMargins(0, 10, 0, 0);
    layout->addWidget(header);
    auto* box = new QFrame(this);
    box->setFrameShape(QFrame::StyledPanel);
    auto* rows = new QVBoxLayout(box);
    rows->setSpacing(8);
    for (const auto& row : section.rows) {
      QLabel* label = nullptr;
      // A link needs rich text, so both the address and the words are escaped first: an "&"
      // becomes "&amp;" and a quote cannot end the href early.
      if (row.url) {
        label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                               .arg(QString::fromStdString(*row.url).toHtmlEscaped(),
                                    QString::fromStdString(row.text).toHtmlEscaped()),
                           box);
        label->setTextFormat(Qt::RichText);
        const std::string url = *row.url;
        // QLabel emits linkActivated because opening external links is off by default. The handler
        // owns copies of the callback and the address, and with the label as context the
        // connection ends when the label is destroyed. An empty callback makes the click do
        // nothing.
        QObject::connect(label, &QLabel::linkActivated, label, [openURL, url](const QString&) {
          if (openURL) openURL(url);
        });
      } else {
        label = new QLabel(QString::fromStdString(row.text), box);
        // Set explicitly because the default format guesses, and could read a text as markup.
        label->setTextFormat(Qt::PlainText);
      }
      label->setWordWrap(true);
      rows->addWidget(label);
    }
    layout->addWidget(box);
  }
  // Takes up spare height at the bottom, so short content stays packed at the top.
  layout->addStretch();
}

ConnectionHelpSheet::ConnectionHelpSheet(std::function<void(const std::string&)> openURL, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("vesk.host.settings.helpSheet"));
  setWindowTitle(qtText(ConnectionHelpContent::kNavigationTitle));
  resize(HostSettingsContent::kHelpSheetWidth, HostSettingsContent::kHelpSheetHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(16, 12, 16, 0);
  auto* title = plainLabel(qtText(ConnectionHelpContent::kNavigationTitle), this);
  QFont large = title->font();
  large.setBold(true);
  // Scales from the label's own font, so a 10 pt font gives a 13 pt title.
  large.setPointSizeF(large.pointSizeF() * 1.3);
  title->setFont(large);
  bar->addWidget(title);
  bar->addStretch();
  auto* done = new QPushButton(qtText(ConnectionHelpContent::kDoneTitle), this);
  done->setObjectName(QStringLiteral("vesk.host.help.done"));
  done->setDefault(true);
  QObject::connect(done, &QPushButton::clicked, this, &QDialog::accept);
  bar->addWidget(done);
  layout->addLayout(bar);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the view follow the viewport's width, so the labels wrap to it; with the horizontal bar
  // off, wider content would be cut off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Created without a parent because setWidget hands ownership to the scroll area.
  scroll->setWidget(new ConnectionHelpView(std::move(openURL)));
  layout->addWidget(scroll);
}

}  // namespace vesk::host::ui
