/*
 * Lays out the shortcut editor and keeps its controls in step with the model. Input from the
 * picker, the toggles or the recorder goes into the model first; after a pick or a recorded press,
 * `refresh` redraws the picker and toggles from it. Save, cancel and a cancel from the recorder
 * all end in `complete`, which reports to the owner on a later turn of the event loop.
 */
#include "Vesk_Desktop_Host/ui/ShortcutEditorWidget.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Vesk_Desktop_Host/ui/QtText.h"
#include "Vesk_Desktop_Host/ui/ShortcutRecorderWidget.h"

namespace vesk::host::ui {

ShortcutEditorWidget::ShortcutEditorWidget(ShortcutEditorModel& model,
                                           std::function<void(std::optional<input::MacSystemShortcut>)> saved,
                                           QWidget* parent)
    : QWidget(parent), model_(model), saved_(std::move(saved)) {
  setObjectName(QStringLiteral("vesk.host.settings.shortcutEditor"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(8);
  auto* title = plainLabel(qtText(model_.title()), this);
  QFont headline = title->font();
  headline.setBold(true);
  title->setFont(headline);
  layout->addWidget(title);
  auto* explanation = plainLabel(qtText(ShortcutEditorModel::kExplanation), this);
  explanation->setWordWrap(true);
  explanation->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(explanation);

  auto* pickerRow = new QFormLayout();
  picker_ = new QComboBox(this);
  picker_->setObjectName(QStringLiteral("vesk.host.settings.shortcutKey"));
  pickerRow->addRow(qtText(ShortcutEditorModel::kKeyPickerTitle), picker_);
  layout->addLayout(pickerRow);
  // `activated` fires only when the user picks an entry, so the clearing and reselecting in
  // `refresh` does not write back into the model.
  QObject::connect(picker_, &QComboBox::activated, this, [this](int index) {
    model_.selectKey(static_cast<std::uint16_t>(picker_->itemData(index).toUInt()));
    // Picking a listed key makes the extra entry for a recorded key obsolete; rebuilding the list
    // removes it.
    refresh();
  });

  auto* modifiers = new QHBoxLayout();
  for (const auto& button : ShortcutEditorModel::kModifierButtons) {
    auto* toggle = new QPushButton(qtText(button.title), this);
    toggle->setCheckable(true);
    toggle->setObjectName(QStringLiteral("vesk.host.settings.modifier.") + qtText(button.title));
    // Copied so that the lambda captures the bit by value and does not depend on the loop
    // variable.
    const std::uint32_t bit = button.bit;
    QObject::connect(toggle, &QPushButton::toggled, this, [this, bit](bool on) { model_.setModifier(bit, on); });
    modifiers->addWidget(toggle);
    // `refresh` pairs toggles with `kModifierButtons` by index, so they must be stored in that
    // order.
    toggles_.push_back(toggle);
  }
  modifiers->addStretch();
  layout->addLayout(modifiers);

  recorder_ = new ShortcutRecorderWidget(this);
  recorder_->captured = [this](const ShortcutCapture& capture) {
    // This tests the outer optional. A cancel carries an empty inner value and still completes; a
    // recorded or ignored press gives no completion, and the editor stays open.
    if (const auto completion = model_.recorded(capture)) {
      complete(*completion);
      return;
    }
    refresh();
  };
  layout->addWidget(recorder_);

  auto* buttons = new QHBoxLayout();
  auto* save = new QPushButton(qtText(ShortcutEditorModel::kSaveTitle), this);
  save->setObjectName(QStringLiteral("vesk.host.settings.shortcutSave"));
  auto* cancel = new QPushButton(qtText(ShortcutEditorModel::kCancelTitle), this);
  cancel->setObjectName(QStringLiteral("vesk.host.settings.shortcutCancel"));
  QObject::connect(save, &QPushButton::clicked, this, [this] { complete(model_.save()); });
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { complete(std::nullopt); });
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  buttons->addStretch();
  layout->addLayout(buttons);
  // Needs the picker and all toggles to exist, so it comes last.
  refresh();
}

void ShortcutEditorWidget::refresh() {
  picker_->clear();
  for (const auto& option : model_.pickerOptions()) {
    // The key code travels as item data and is read back when an entry is picked. It starts as 16
    // bits, so the narrowing cast there loses nothing.
    picker_->addItem(QString::fromStdString(option.name), QVariant::fromValue<uint>(option.virtualKey));
  }
  picker_->setCurrentIndex(static_cast<int>(model_.selectedOption()));
  for (std::size_t i = 0; i < toggles_.size(); ++i) {
    // Unlike the picker's `activated`, `toggled` also fires for `setChecked`. Blocking it keeps a
    // redraw from calling `setModifier`.
    const QSignalBlocker quiet(toggles_[i]);
    toggles_[i]->setChecked(model_.isModifierOn(ShortcutEditorModel::kModifierButtons[i].bit));
  }
}

void ShortcutEditorWidget::complete(std::optional<input::MacSystemShortcut> shortcut) {
  // The callback is copied so that the deferred call does not read the member, since running it
  // may close the editor.
  auto saved = saved_;
  // With `this` as the context object, Qt drops the pending call if the editor is destroyed first.
  QTimer::singleShot(0, this, [saved, shortcut] {
    if (saved) saved(shortcut);
  });
}

}  // namespace vesk::host::ui
