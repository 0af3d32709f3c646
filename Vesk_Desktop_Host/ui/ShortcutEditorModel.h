#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vesk_Desktop_Host/ui/ShortcutRecorderRule.h"
#include "core/input/JISKeyboardMap.h"
#include "core/input/desktop/MacSystemGesture.h"
#include "core/input/desktop/MacSystemShortcut.h"

namespace vesk::host::ui {

// The editor of one desktop gesture's key combination: a key picker, five modifier toggles and
// the recorder. It stores nothing itself; its owner gets the chosen shortcut, or none for a
// cancel. Main thread.
class ShortcutEditorModel {
 public:
  struct KeyChoice {
    std::string name;
    std::uint16_t virtualKey = 0;
    friend bool operator==(const KeyChoice&, const KeyChoice&) = default;
  };
  struct ModifierButton {
    std::string_view title;
    std::uint32_t bit;
  };

  static constexpr std::string_view kExplanation = "デスクトップが先に受け取るショートカットも、ここでキーを選んで指定できます。";
  static constexpr std::string_view kKeyPickerTitle = "キー";
  static constexpr std::string_view kRecordedKeyName = "記録したキー";
  static constexpr std::string_view kRecorderHint = "またはキーを押して記録（Escで中止）";
  static constexpr std::string_view kRecorderAccessibilityLabel = "デスクトップのショートカットを入力。Escで中止";
  static constexpr std::string_view kSaveTitle = "保存";
  static constexpr std::string_view kCancelTitle = "キャンセル";
  static constexpr std::array<ModifierButton, 5> kModifierButtons = {{{"Control", input::kControlFlag},
                                                                      {"Option", input::kOptionFlag},
                                                                      {"Shift", input::kShiftFlag},
                                                                      {"Command", input::kCommandFlag},
                                                                      {"Fn", input::kSecondaryFunctionFlag}}};
  static constexpr std::uint32_t kNumericPadBit = input::kNumericPadFlag;

  // The picker's keys: the arrows, Space, Tab, Esc, Return, the letters A to Z and F1 to F12
  // (46 entries), the letters and function keys through the host's key map. Built once.
  static const std::vector<KeyChoice>& keyChoices();

  ShortcutEditorModel(input::MacSystemGesture gesture, std::uint16_t key, std::uint32_t flags)
      : gesture_(gesture), key_(key), flags_(flags) {}

  input::MacSystemGesture gesture() const { return gesture_; }
  std::string_view title() const;
  std::uint16_t key() const { return key_; }
  std::uint32_t flags() const { return flags_; }

  // The key choices, then "記録したキー" valued `key` when `key` is none of them.
  std::vector<KeyChoice> pickerOptions() const;
  // The index of `key` among `pickerOptions`.
  std::size_t selectedOption() const;
  void selectKey(std::uint16_t key) { key_ = key; }

  bool isModifierOn(std::uint32_t bit) const { return (flags_ & bit) != 0; }
  // Sets or clears `bit` only.
  void setModifier(std::uint32_t bit, bool on) { flags_ = on ? (flags_ | bit) : (flags_ & ~bit); }

  // The recorder's result. A cancel gives the completion (none); a combination replaces the key
  // and the modifiers (the numeric-pad bit dropped) and gives no completion: the user confirms
  // it with "保存". An ignored press changes nothing.
  std::optional<std::optional<input::MacSystemShortcut>> recorded(const ShortcutCapture& capture);

  // "保存".
  input::MacSystemShortcut save() const { return {key_, flags_}; }

 private:
  input::MacSystemGesture gesture_;
  std::uint16_t key_;
  std::uint32_t flags_;
};

// The gesture's title, as the settings show it.
std::string_view gestureTitle(input::MacSystemGesture gesture);

}  // namespace vesk::host::ui
