#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "Vesk_Desktop_Host/ui/ShortcutEditorModel.h"

class QComboBox;
class QPushButton;

namespace vesk::host::ui {

class ShortcutRecorderWidget;

// The editor of one gesture's combination, drawn from its model: title, key picker, five
// modifier toggles, the recorder and "保存" / "キャンセル". Every completion goes to `saved`
// (a shortcut, or none for a cancel); `model` is borrowed and outlives the widget.
class ShortcutEditorWidget final : public QWidget {
 public:
  ShortcutEditorWidget(ShortcutEditorModel& model, std::function<void(std::optional<input::MacSystemShortcut>)> saved,
                       QWidget* parent = nullptr);

  ShortcutRecorderWidget* recorder() const { return recorder_; }
  QComboBox* keyPicker() const { return picker_; }

 private:
  void refresh();
  // A completion may close the editor: it runs once the event that led to it has finished.
  void complete(std::optional<input::MacSystemShortcut> shortcut);

  ShortcutEditorModel& model_;
  std::function<void(std::optional<input::MacSystemShortcut>)> saved_;
  QComboBox* picker_;
  std::vector<QPushButton*> toggles_;
  ShortcutRecorderWidget* recorder_;
};

}  // namespace vesk::host::ui
