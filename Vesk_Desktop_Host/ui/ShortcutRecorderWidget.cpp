/*
 * Records one key press as a shortcut capture and draws the focusable box it happens in. Showing
 * the widget takes the focus, and while focused it claims shortcut overrides so that those
 * combinations come back as plain key presses. Each press is then reduced to a Mac virtual key and
 * Mac modifier bits, which the recorder rule sorts into cancel, shortcut or ignored. The first two
 * go to the `captured` callback; the widget itself keeps no record of what was pressed.
 */
#include "Vesk_Desktop_Host/ui/ShortcutRecorderWidget.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Vesk_Desktop_Host/ui/QtText.h"
#include "Vesk_Desktop_Host/ui/ShortcutEditorModel.h"
#include "core/input/JISKeyboardMap.h"

namespace vesk::host::ui {
namespace {

// The HID usage of the editor's keys by their Qt key, for platforms that report no keycode.
std::optional<input::HIDUsage> usageOfQtKey(int key) {
  // HID numbers the letters in a row from 4, so C gives 4 + 2 = 6 and Z gives 29; F1 to F12
  // likewise give 58 to 69.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<input::HIDUsage>(4 + (key - Qt::Key_A));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return static_cast<input::HIDUsage>(58 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Left:
      return 80;
    case Qt::Key_Right:
      return 79;
    case Qt::Key_Up:
      return 82;
    case Qt::Key_Down:
      return 81;
    case Qt::Key_Space:
      return 44;
    case Qt::Key_Tab:
    // Qt reports Tab pressed with Shift as Backtab. It is the same physical key, and the Shift
    // reaches the rule through the modifier bits.
    case Qt::Key_Backtab:
      return 43;
    case Qt::Key_Escape:
      return 41;
    case Qt::Key_Return:
      return 40;
    default:
      return std::nullopt;
  }
}

std::optional<std::uint16_t> macKeyOf(const QKeyEvent& event) {
  // A nonzero scan code decides alone: if the map does not carry it, the result is none, with no
  // second try by Qt key.
  if (event.nativeScanCode() != 0) return ShortcutRecorderRule::macKeyForXKeycode(event.nativeScanCode());
  const std::optional<input::HIDUsage> usage = usageOfQtKey(event.key());
  if (!usage) return std::nullopt;
  return input::JISKeyboardMap::virtualKeyCode(*usage);
}

}  // namespace

ShortcutRecorderWidget::ShortcutRecorderWidget(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setFixedHeight(36);
  setObjectName(QStringLiteral("vesk.host.settings.shortcutRecorder"));
  setAccessibleName(qtText(ShortcutEditorModel::kRecorderAccessibilityLabel));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  hint_ = plainLabel(qtText(ShortcutEditorModel::kRecorderHint), this);
  hint_->setAlignment(Qt::AlignCenter);
  QFont small = hint_->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  hint_->setFont(small);
  // Clicks go through the text to the recorder, which takes the focus again.
  hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(hint_);
}

std::uint32_t ShortcutRecorderWidget::modifierBits(Qt::KeyboardModifiers modifiers) {
  std::uint32_t bits = 0;
  if (modifiers & Qt::ShiftModifier) bits |= input::kShiftFlag;
  if (modifiers & Qt::ControlModifier) bits |= input::kControlFlag;
  if (modifiers & Qt::AltModifier) bits |= input::kOptionFlag;
  if (modifiers & Qt::MetaModifier) bits |= input::kCommandFlag;
  if (modifiers & Qt::KeypadModifier) bits |= input::kNumericPadFlag;
  return bits;
}

bool ShortcutRecorderWidget::event(QEvent* event) {
  // A combination the window would take as a shortcut is the recorder's while it has the focus;
  // the press then arrives as an ordinary key press.
  if (event->type() == QEvent::ShortcutOverride && hasFocus()) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void ShortcutRecorderWidget::keyPressEvent(QKeyEvent* event) {
  // Accepted before the rule decides, so even an ignored press does not travel on to the parent
  // widget.
  event->accept();
  const ShortcutCapture capture =
      ShortcutRecorderRule::capture(macKeyOf(*event), modifierBits(event->modifiers()));
  if (capture.kind != ShortcutCapture::Kind::ignored && captured) captured(capture);
}

void ShortcutRecorderWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus(Qt::OtherFocusReason);
}

void ShortcutRecorderWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(palette().color(hasFocus() ? QPalette::Highlight : QPalette::Mid));
  pen.setWidthF(hasFocus() ? 2.0 : 1.0);
  painter.setPen(pen);
  painter.setBrush(palette().color(QPalette::Base));
  // The pen is centred on the outline: inset by 1, the 2-wide focus stroke covers 0 to 2 at the
  // edge and is not clipped.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

}  // namespace vesk::host::ui
