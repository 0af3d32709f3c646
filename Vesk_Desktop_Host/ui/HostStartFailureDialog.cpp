/*
 * Builds the start failure window from ready-made texts and runs it modally. The builder hands
 * over a finished but unshown dialog, which owns its widgets and layouts through Qt parenting; the
 * show function keeps that dialog alive while its event loop runs.
 */
#include "Vesk_Desktop_Host/ui/HostStartFailureDialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Vesk_Desktop_Host/ui/QtText.h"

namespace vesk::host::ui {

std::unique_ptr<QDialog> makeHostStartFailureDialog(const HostStartFailureContent& content) {
  auto dialog = std::make_unique<QDialog>();
  dialog->setWindowTitle(qtText(content.windowTitle));
  dialog->setAccessibleName(qtText(content.title));
  dialog->setObjectName(qtText(HostStartFailureContent::kAccessibilityID));

  auto* icon = new QLabel(dialog.get());
  const int size = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog.get());
  icon->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, dialog.get()).pixmap(size, size));
  icon->setAlignment(Qt::AlignTop);

  // The title's own font is copied and made bold, so family and size still follow the style.
  QLabel* title = plainLabel(qtText(content.title), dialog.get());
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  QLabel* message = plainLabel(qtText(content.message), dialog.get());
  message->setWordWrap(true);
  auto* detail = new QPlainTextEdit(qtText(content.detail), dialog.get());
  detail->setReadOnly(true);
  detail->setObjectName(QStringLiteral("detail"));
  // Caps the field at about five lines: with a line spacing of 16 pixels that is 80, and longer
  // text scrolls.
  detail->setMaximumHeight(detail->fontMetrics().lineSpacing() * 5);

  auto* buttons = new QDialogButtonBox(dialog.get());
  QPushButton* close = buttons->addButton(qtText(content.closeTitle), QDialogButtonBox::AcceptRole);
  close->setDefault(true);
  // The accept role makes the button emit `accepted`; this connection turns that into the end of
  // `exec()`.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);

  auto* texts = new QVBoxLayout;
  texts->addWidget(title);
  texts->addWidget(message);
  texts->addWidget(detail);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  // The stretch of 1 gives spare width to the texts, not the icon.
  row->addLayout(texts, 1);
  auto* layout = new QVBoxLayout(dialog.get());
  layout->addLayout(row);
  layout->addWidget(buttons);
  dialog->resize(520, dialog->sizeHint().height());
  return dialog;
}

void showHostStartFailure(const HostStartFailureContent& content) {
  // Deleted on return, together with every child widget.
  const std::unique_ptr<QDialog> dialog = makeHostStartFailureDialog(content);
  dialog->exec();
}

}  // namespace vesk::host::ui
