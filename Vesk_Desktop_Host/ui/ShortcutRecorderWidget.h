#pragma once

#include <QWidget>

#include <functional>

#include "Vesk_Desktop_Host/ui/ShortcutRecorderRule.h"

class QLabel;

namespace vesk::host::ui {

// Takes the keyboard focus when it is shown and turns one key press into a shortcut, a cancel
// (Esc alone) or nothing. While it has the focus it also takes the key combinations that would
// otherwise trigger the window's shortcuts. The key comes from the X keycode of the press; a
// platform that gives none is understood for the keys of the editor's list.
class ShortcutRecorderWidget final : public QWidget {
 public:
  explicit ShortcutRecorderWidget(QWidget* parent = nullptr);

  std::function<void(const ShortcutCapture&)> captured;

  // The Mac event-flag bits of Qt's modifiers (Meta is the command key).
  static std::uint32_t modifierBits(Qt::KeyboardModifiers modifiers);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* hint_;
};

}  // namespace vesk::host::ui
