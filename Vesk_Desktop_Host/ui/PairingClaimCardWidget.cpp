/*
 * Builds the claim card's controls once and afterwards only updates them. The user's input leaves
 * through the callbacks, and the resulting state comes back through `render`, so the widget keeps
 * no pairing state beyond what its controls show. `render` has to run before the card is shown,
 * because the claim button's title and the visibility of the cancel button and the error are set
 * only there.
 */
#include "Vesk_Desktop_Host/ui/PairingClaimCardWidget.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "Vesk_Desktop_Host/ui/HostDashboardCards.h"
#include "Vesk_Desktop_Host/ui/HostReadinessContent.h"
#include "Vesk_Desktop_Host/ui/QtText.h"

namespace vesk::host::ui {

PairingClaimCardWidget::PairingClaimCardWidget(Callbacks callbacks, QWidget* parent)
    : QFrame(parent), callbacks_(std::move(callbacks)) {
  using C = PairingClaimCardContent;
  cards::styleCard(*this, C::kAccessibilityID, cards::kCardFill);
  // Installing the layout on the card makes the widgets added to it children of the card, which
  // then deletes them. The labels below are passed no parent and rely on this.
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(20, 20, 20, 20);
  stack->setSpacing(12);
  stack->addWidget(cards::label(qtText(C::kInstallLine), cards::Font::callout, true));
  stack->addWidget(cards::label(qtText(C::kHeadline), cards::Font::headline));
  stack->addWidget(cards::label(qtText(C::kInstruction), cards::Font::body, true));

  field_ = new QLineEdit(this);
  field_->setObjectName(qtText(C::kFieldID));
  field_->setAccessibleName(field_->objectName());
  field_->setPlaceholderText(qtText(C::kPlaceholder));
  QFont title2 = field_->font();
  title2.setPointSizeF(title2.pointSizeF() + 6);
  title2.setStyleHint(QFont::Monospace);
  field_->setFont(title2);
  // `textEdited` fires for the user's edits but not for `setText`, so the write-back in `render`
  // does not come round again as an edit.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& edited) {
    if (callbacks_.edit) callbacks_.edit(edited.toStdString());
  });
  // Return does not look at the claim button's enabled state, so a claim can be asked for with
  // fewer than six characters.
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    if (callbacks_.claim) callbacks_.claim();
  });
  stack->addWidget(field_);

  auto* row = new QHBoxLayout();
  claim_ = new QPushButton(this);
  claim_->setObjectName(qtText(C::kClaimID));
  claim_->setDefault(true);
  connect(claim_, &QPushButton::clicked, this, [this] {
    if (callbacks_.claim) callbacks_.claim();
  });
  paste_ = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView), qtText(C::kPasteTitle), this);
  paste_->setObjectName(qtText(C::kPasteID));
  paste_->setToolTip(qtText(C::kPasteHint));
  paste_->setAccessibleDescription(qtText(C::kPasteHint));
  connect(paste_, &QPushButton::clicked, this, [this] {
    // An empty clipboard text gives an empty list, not a list holding "".
    // `PairingClaimController::paste` leaves the payload alone for the former but would clear it
    // for the latter.
    std::vector<std::string> strings;
    const QString clip = QApplication::clipboard()->text();
    if (!clip.isEmpty()) strings.push_back(clip.toStdString());
    if (callbacks_.paste) callbacks_.paste(strings);
  });
  row->addWidget(claim_);
  row->addWidget(paste_);
  row->addStretch(1);
  stack->addLayout(row);

  cancel_ = new QPushButton(qtText(C::kCancelTitle), this);
  cancel_->setObjectName(qtText(C::kCancelID));
  cancel_->setFlat(true);
  cancel_->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; text-align: left; }"
                                       "QPushButton:disabled { color: #a0a0a5; }"));
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (callbacks_.cancel) callbacks_.cancel();
  });
  stack->addWidget(cancel_, 0, Qt::AlignLeft);

  error_ = cards::label({}, cards::Font::body);
  error_->setObjectName(qtText(C::kErrorID));
  error_->setStyleSheet(QStringLiteral("color: #d70015;"));
  stack->addWidget(error_);

  disclosed_ = new QWidget(this);
  auto* inner = new QVBoxLayout(disclosed_);
  inner->setContentsMargins(0, 8, 0, 0);
  inner->setSpacing(8);
  inner->addWidget(cards::label(qtText(C::kNotInstalledText), cards::Font::callout, true));
  // The callback is read from `callbacks_` because the constructor's parameter has already been
  // moved from.
  inner->addWidget(cards::link(qtText(C::kDownloadLinkTitle), HostProductSite::iPadDownloadURL(), callbacks_.openURL));
  // The panel is built before its button, which takes it as an argument, but is added to the
  // layout after it and so appears below.
  disclosure_ = cards::disclosureButton(qtText(C::kNotInstalledTitle), disclosed_, false);
  stack->addWidget(disclosure_);
  stack->addWidget(disclosed_);
}

// Applies a complete snapshot, so nothing from the previous content survives and repeated calls do
// no harm. Whether the disclosure is open is not part of the content and stays as it was.
void PairingClaimCardWidget::render(const PairingClaimCardContent& content) {
  // If the user types "12a" and the payload comes back as "12", the field is rewritten and the
  // cursor goes to the end. Typing "123" matches the payload and is left alone.
  const QString payload = QString::fromStdString(content.payload);
  // Writing back the filtered text only when it differs keeps the cursor of ordinary typing.
  if (field_->text() != payload) field_->setText(payload);
  field_->setEnabled(content.fieldEnabled);
  claim_->setText(QString::fromStdString(content.claimTitle));
  claim_->setEnabled(content.claimEnabled);
  paste_->setEnabled(content.pasteEnabled);
  cancel_->setVisible(content.showsCancel);
  cancel_->setEnabled(content.cancelEnabled);
  error_->setVisible(content.error.has_value());
  error_->setText(QString::fromStdString(content.error.value_or("")));
}

}  // namespace vesk::host::ui
