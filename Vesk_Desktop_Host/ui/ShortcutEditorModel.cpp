/*
 * Holds the combination being edited and derives the key picker's contents from it. A fixed key
 * table is shared by all editors, and a key outside it gets one extra entry at the end. A recorded
 * combination only replaces the pending key and flags; it leaves the editor when the owner calls
 * `save`.
 */
#include "Vesk_Desktop_Host/ui/ShortcutEditorModel.h"

#include "core/input/JISKeyboardMap.h"

namespace vesk::host::ui {

std::string_view gestureTitle(input::MacSystemGesture gesture) {
  switch (gesture) {
    case input::MacSystemGesture::previousDesktop:
      return "前のデスクトップ";
    case input::MacSystemGesture::nextDesktop:
      return "次のデスクトップ";
    case input::MacSystemGesture::missionControl:
      return "すべてのウインドウ";
    case input::MacSystemGesture::applicationWindows:
      return "アプリのウインドウ";
  }
  return "";
}

const std::vector<ShortcutEditorModel::KeyChoice>& ShortcutEditorModel::keyChoices() {
  static const std::vector<KeyChoice> choices = [] {
    std::vector<KeyChoice> list = {{"←", 123}, {"→", 124},  {"↑", 126},   {"↓", 125},
                                   {"Space", 49}, {"Tab", 48}, {"Esc", 53}, {"Return", 36}};
    // HID usages 4 to 29 are the letters in alphabetical order: usage 6 gives 'A' + 2, which is
    // "C". A usage without a key code is left out.
    for (input::HIDUsage usage = 4; usage <= 29; ++usage) {
      if (const auto code = input::JISKeyboardMap::virtualKeyCode(usage)) {
        list.push_back({std::string(1, static_cast<char>('A' + (usage - 4))), *code});
      }
    }
    // Usage 58 is F1 and 69 is F12, hence the offset of 57.
    for (input::HIDUsage usage = 58; usage <= 69; ++usage) {
      if (const auto code = input::JISKeyboardMap::virtualKeyCode(usage)) {
        list.push_back({"F" + std::to_string(usage - 57), *code});
      }
    }
    return list;
  }();
  return choices;
}

std::string_view ShortcutEditorModel::title() const { return gestureTitle(gesture_); }

std::vector<ShortcutEditorModel::KeyChoice> ShortcutEditorModel::pickerOptions() const {
  std::vector<KeyChoice> options = keyChoices();
  bool listed = false;
  for (const KeyChoice& choice : options) listed = listed || choice.virtualKey == key_;
  if (!listed) options.push_back({std::string(kRecordedKeyName), key_});
  return options;
}

std::size_t ShortcutEditorModel::selectedOption() const {
  const std::vector<KeyChoice> options = pickerOptions();
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].virtualKey == key_) return i;
  }
  // `pickerOptions` adds `key_` when the table lacks it, so the loop above finds a match; for such
  // a key it is the last entry.
  return options.size() - 1;
}

// The outer optional says whether editing ends, the inner one with what. The cancel case therefore
// returns an explicitly typed empty inner value: a bare `std::nullopt` would mean that editing
// goes on.
std::optional<std::optional<input::MacSystemShortcut>> ShortcutEditorModel::recorded(const ShortcutCapture& capture) {
  switch (capture.kind) {
    case ShortcutCapture::Kind::cancel:
      return std::optional<input::MacSystemShortcut>();
    case ShortcutCapture::Kind::shortcut:
      key_ = capture.shortcut.virtualKey;
      // None of the modifier toggles stands for the numeric-pad bit, so the user could neither see
      // nor clear it if it were kept.
      flags_ = capture.shortcut.modifierBits & ~kNumericPadBit;
      return std::nullopt;
    case ShortcutCapture::Kind::ignored:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vesk::host::ui
