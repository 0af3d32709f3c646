/*
 * Drives a shown shortcut editor with key presses, toggles and button clicks, then checks the key
 * and flags left in the model and the text of the picker. The fixture builds a fresh model holding
 * the Control flag, with the recorder already focused. Recording edits that model in place, while
 * Save, Cancel and a plain Esc come back through the completion callback, which appends to a list
 * the tests read after letting the event loop run.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTest>

#include <cstdlib>
#include <optional>
#include <vector>

#include "Vesk_Desktop_Host/ui/ShortcutEditorWidget.h"
#include "Vesk_Desktop_Host/ui/ShortcutRecorderWidget.h"
#include "Vesk_Desktop_Host/ui/tests/OffscreenApplication.h"

namespace vesk::host::ui {
namespace {

using input::MacSystemShortcut;

using testing::offscreenApplication;

// The editor of "次のデスクトップ" in a shown window, its completions recorded.
class ShortcutRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    offscreenApplication();
    editor_ = std::make_unique<ShortcutEditorWidget>(
        model_, [this](std::optional<MacSystemShortcut> shortcut) { completions_.push_back(shortcut); });
    editor_->show();
    QApplication::setActiveWindow(editor_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor_.get()));
    // The tests never focus the recorder themselves, so a failure here ends the case before its
    // body runs.
    ASSERT_TRUE(editor_->recorder()->hasFocus());
  }
  void settle() { QTest::qWait(1); }
  // A press as the X server reports it: with its keycode.
  void pressXKeycode(quint32 keycode, int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The keycode travels as the native scan code, which QTest::keyClick does not let a test
    // choose. sendEvent delivers synchronously, so the event may live on the stack.
    QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, keycode, 0, 0);
    QApplication::sendEvent(editor_->recorder(), &press);
    settle();
  }
  QString shownKey() const { return editor_->keyPicker()->currentText(); }

  // Declared before the editor that edits it, so it is destroyed after the editor.
  ShortcutEditorModel model_{input::MacSystemGesture::nextDesktop, 124, 0x40000};
  std::unique_ptr<ShortcutEditorWidget> editor_;
  // An empty entry is a cancel; a value is the saved combination.
  std::vector<std::optional<MacSystemShortcut>> completions_;
};

// Shift+Esc replaces the starting Control flag, 0x40000, with Shift's 0x20000 and completes
// nothing; the same key without a modifier completes with no value.
TEST_F(ShortcutRecorderTest, VerifyThatEscAloneCancelsAndShiftEscIsRecorded) {
  QTest::keyClick(editor_->recorder(), Qt::Key_Escape, Qt::ShiftModifier);
  settle();
  EXPECT_TRUE(completions_.empty());
  EXPECT_EQ(model_.key(), 53);
  EXPECT_EQ(model_.flags(), 0x20000u);
  EXPECT_EQ(shownKey(), QStringLiteral("Esc"));

  QTest::keyClick(editor_->recorder(), Qt::Key_Escape);
  settle();
  ASSERT_EQ(completions_.size(), 1u);
  EXPECT_FALSE(completions_[0].has_value());
}

// The recorder must take the key before the window's shortcut does. The last part proves that the
// shortcut is live, without which a count of 0 would mean little.
TEST_F(ShortcutRecorderTest, VerifyThatCommandKIsRecordedAndTheWindowsShortcutDoesNotFire) {
  int fired = 0;
  QShortcut shortcut(QKeySequence(Qt::META | Qt::Key_K), editor_.get());
  QObject::connect(&shortcut, &QShortcut::activated, [&] { ++fired; });
  QTest::keyClick(editor_->recorder(), Qt::Key_K, Qt::MetaModifier);
  settle();
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(model_.key(), 40);
  EXPECT_EQ(model_.flags(), 0x100000u);
  EXPECT_EQ(shownKey(), QStringLiteral("K"));
  EXPECT_TRUE(editor_->findChild<QPushButton*>(QStringLiteral("vesk.host.settings.modifier.Command"))->isChecked());
  // Control was on at the start, so a recording replaces the modifiers instead of adding to them.
  EXPECT_FALSE(editor_->findChild<QPushButton*>(QStringLiteral("vesk.host.settings.modifier.Control"))->isChecked());

  // Without the focus the recorder takes nothing, and the shortcut works again.
  editor_->keyPicker()->setFocus();
  QTest::keyClick(editor_->keyPicker(), Qt::Key_K, Qt::MetaModifier);
  settle();
  EXPECT_EQ(fired, 1);
}

TEST_F(ShortcutRecorderTest, VerifyThatXKeycodesAreRecordedThroughTheirUsagesAndUnlistedKeysShowAsRecorded) {
  pressXKeycode(71, Qt::Key_F5, Qt::ControlModifier);  // F5
  EXPECT_EQ(model_.key(), 96);
  EXPECT_EQ(shownKey(), QStringLiteral("F5"));

  pressXKeycode(49, Qt::Key_QuoteLeft, Qt::AltModifier);  // the key left of 1: Mac key 50
  EXPECT_EQ(model_.key(), 50);
  EXPECT_EQ(model_.flags(), 0x80000u);
  // A recorded key without an entry of its own in the picker is shown under this general label.
  EXPECT_EQ(shownKey(), QStringLiteral("記録したキー"));
  EXPECT_EQ(editor_->keyPicker()->count(), 47);

  // Modifier keys alone (54 to 63) and keys beyond the map change nothing.
  pressXKeycode(50, Qt::Key_Shift, Qt::ShiftModifier);
  // Had this press been taken, the flags would be 0x40000 instead of the 0x80000 kept from the Alt
  // press.
  pressXKeycode(37, Qt::Key_Control, Qt::ControlModifier);
  pressXKeycode(121, Qt::Key_VolumeMute);
  EXPECT_EQ(model_.key(), 50);
  EXPECT_EQ(model_.flags(), 0x80000u);
  EXPECT_TRUE(completions_.empty());
}

// Covers a press with a native keycode and one from QTest; in both, only the real modifier is left
// in the flags.
TEST_F(ShortcutRecorderTest, VerifyThatTheNumericPadBitNeverReachesTheFlags) {
  pressXKeycode(111, Qt::Key_Up, Qt::KeypadModifier | Qt::ControlModifier);
  EXPECT_EQ(model_.key(), 126);
  EXPECT_EQ(model_.flags(), 0x40000u);
  QTest::keyClick(editor_->recorder(), Qt::Key_Left, Qt::KeypadModifier | Qt::ShiftModifier);
  settle();
  EXPECT_EQ(model_.key(), 123);
  EXPECT_EQ(model_.flags(), 0x20000u);
}

TEST_F(ShortcutRecorderTest, VerifyThatTogglesAndSaveHandOverTheComposedCombination) {
  auto* fn = editor_->findChild<QPushButton*>(QStringLiteral("vesk.host.settings.modifier.Fn"));
  QTest::mouseClick(fn, Qt::LeftButton);
  // Fn adds 0x800000 to the starting 0x40000, and the second click removes just that bit.
  EXPECT_EQ(model_.flags(), 0x840000u);
  QTest::mouseClick(fn, Qt::LeftButton);
  EXPECT_EQ(model_.flags(), 0x40000u);
  editor_->keyPicker()->setCurrentIndex(0);
  // setCurrentIndex does not emit activated, which Qt reserves for a user's choice, so the test
  // emits it.
  emit editor_->keyPicker()->activated(0);  // "←"
  QTest::mouseClick(editor_->findChild<QPushButton*>(QStringLiteral("vesk.host.settings.shortcutSave")), Qt::LeftButton);
  settle();
  ASSERT_EQ(completions_.size(), 1u);
  EXPECT_EQ(completions_[0], (MacSystemShortcut{123, 0x40000}));
  // Saving leaves the editor in place, so Cancel still works and adds a second, empty completion.
  QTest::mouseClick(editor_->findChild<QPushButton*>(QStringLiteral("vesk.host.settings.shortcutCancel")),
                    Qt::LeftButton);
  settle();
  ASSERT_EQ(completions_.size(), 2u);
  EXPECT_FALSE(completions_[1].has_value());
}

}  // namespace
}  // namespace vesk::host::ui
