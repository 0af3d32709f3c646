#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vesk_Desktop_Host/ui/ShortcutEditorModel.h"
#include "core/input/InputModeIntent.h"
#include "core/input/desktop/MacSystemGesture.h"
#include "core/input/desktop/MacSystemShortcut.h"
#include "core/runtime/Logger.h"
#include "core/runtime/PreferencesStore.h"

namespace vesk::host::ui {

// What the input settings read and write besides the plain preferences: the shortcut of each
// desktop gesture (the same resolution and store the sessions use) and the selectable input
// sources of a mode.
struct HostInputSettingsServices {
  struct SourceChoice {
    std::string id;
    std::string name;
  };
  std::function<input::MacSystemShortcutSetting(input::MacSystemGesture)> resolveSystemShortcut;
  // False when the settings could not be written.
  std::function<bool(std::optional<input::MacSystemShortcut>, input::MacSystemGesture)> storeSystemShortcut;
  std::function<std::vector<SourceChoice>(input::InputModeIntent)> selectCapableSources;
  // When set, the two readings above answer what the system said last, and this asks the system
  // again off the main thread: `answered` runs on the main thread once the new answer is in, or
  // once its budget has passed without one (the last answer then stands). Unset: the readings ask
  // the system in place.
  std::function<void(std::function<void()> answered)> refreshSystem;
  // Opens the desktop's keyboard settings, where its own shortcuts are changed. Unset where this
  // desktop has no program for them: the section then says where they are instead.
  std::function<void()> openKeyboardSettings;
};

// The two input sections of the settings: the desktop-gesture shortcuts with their editor, and
// the input sources for the Japanese and Latin keys. Everything is written to the host's user
// defaults, which the sessions read each time they act, so a change applies to the next session
// (and to the running one) without a restart. `revision` grows whenever the rows must be read
// again. Main thread; `defaults` outlives the model.
class HostInputSettingsModel {
 public:
  static constexpr std::string_view kShortcutsHeader = "デスクトップ操作のショートカット";
  static constexpr std::string_view kShortcutsExplanation =
      "通常はデスクトップのキーボード設定を読み取ります。独自のキー変更アプリを使う場合は、実際に使う組み合わせを指定できます。";
  static constexpr std::string_view kSpecifyTitle = "指定";
  static constexpr std::string_view kFollowSystemTitle = "デスクトップの設定に従う";
  static constexpr std::string_view kStatusEnabled = "使用可能";
  static constexpr std::string_view kStatusDisabled = "デスクトップの設定で無効になっています";
  static constexpr std::string_view kStatusInvalid = "設定を読み取れません。組み合わせを指定してください";
  // The link to the desktop's keyboard settings, or where there is none to open, the line that
  // says where its shortcuts are changed.
  static constexpr std::string_view kKeyboardSettingsTitle = "デスクトップのキーボード設定を開く";
  static constexpr std::string_view kKeyboardSettingsPlace =
      "デスクトップのショートカットは、お使いのデスクトップのキーボード設定で変更できます（openboxでは~/.config/openbox/rc.xmlのkeyboardの項目）。";
  static constexpr std::string_view kSourcesHeader = "英数・かなで使う入力ソース";
  static constexpr std::string_view kJapanesePickerTitle = "日本語";
  static constexpr std::string_view kLatinPickerTitle = "英数";
  static constexpr std::string_view kAutomaticOption = "自動（使用中のIMEを優先）";
  static constexpr std::string_view kSourcesExplanation =
      "自動では、直前に使った他社IMEも優先します。IME独自のモードが判別できない場合は、iPadの画面キーボードから確定した文字を送れます。";
  static constexpr std::string_view kJapaneseKey = "vesk.ime.preferred.japanese";
  static constexpr std::string_view kLatinKey = "vesk.ime.preferred.latin";

  struct Row {
    input::MacSystemGesture gesture;
    std::string title;
    std::string status;
    std::string identity;  // raw value, "-", revision
    friend bool operator==(const Row&, const Row&) = default;
  };
  struct KeyboardSettingsLine {
    std::string text;
    bool opens = false;  // a link that opens the settings; otherwise a plain line
    friend bool operator==(const KeyboardSettingsLine&, const KeyboardSettingsLine&) = default;
  };
  struct PickerOption {
    std::string name;
    std::string value;
    friend bool operator==(const PickerOption&, const PickerOption&) = default;
  };

  HostInputSettingsModel(runtime::PreferencesStore& defaults, HostInputSettingsServices services)
      : defaults_(defaults), services_(std::move(services)) {}

  std::int64_t revision() const { return revision_; }
  const std::optional<input::MacSystemGesture>& recording() const { return recording_; }

  // One row per gesture, each status read afresh.
  std::vector<Row> rows() const;
  static std::string_view statusLine(const input::MacSystemShortcutSetting& setting);

  // "指定": opens (or switches) the editor.
  void specify(input::MacSystemGesture gesture) { recording_ = gesture; }
  // The editor for `recording`: the current shortcut when enabled, else the built-in default,
  // without the numeric-pad bit. None while nothing is recorded.
  std::optional<ShortcutEditorModel> makeEditor() const;
  // The editor's completion: stores the shortcut when given, closes the editor, refreshes.
  void editorCompleted(std::optional<input::MacSystemShortcut> shortcut);
  // "デスクトップの設定に従う": removes the override and refreshes.
  void followSystem(input::MacSystemGesture gesture);
  // The application became active (back from another application): refresh once.
  void applicationDidBecomeActive() {
    ++revision_;
    refresh();
  }

  // The window opened or is refreshed: asks the system again. One asking at a time: a refresh
  // while one runs joins it. The rows show the last answer (nothing yet before the first) until
  // the new one is in; then `revision` grows and `onChanged` runs.
  void refresh();
  // The window closed: the answer of a running asking changes nothing.
  void windowClosed();
  bool asking() const { return asking_; }
  // False until the system's first answer when the system is asked off the main thread.
  bool answered() const { return answered_ || !services_.refreshSystem; }
  void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

  // The last line of the shortcut section: a link where the desktop's keyboard settings can be
  // opened, else the plain line saying where they are.
  KeyboardSettingsLine keyboardSettingsLine() const;
  // The link's click: opens the desktop's keyboard settings. False (nothing opened) where there
  // are none to open.
  bool openKeyboardSettings() const;

  // "自動…" (valued "") first, then the mode's selectable sources in the system's order.
  std::vector<PickerOption> options(input::InputModeIntent mode) const;
  // The stored identifier; "" when nothing is stored.
  std::string source(input::InputModeIntent mode) const;
  // Stores `id` (the empty string for automatic, never a removal). False when it could not be
  // written; the old value then stands.
  bool setSource(input::InputModeIntent mode, const std::string& id);

 private:
  runtime::PreferencesStore& defaults_;
  HostInputSettingsServices services_;
  std::optional<input::MacSystemGesture> recording_;
  std::int64_t revision_ = 0;
  std::function<void()> onChanged_;
  bool asking_ = false;
  bool answered_ = false;
  std::uint64_t asking_generation_ = 0;
  // An answer that arrives after the model is gone finds this expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  runtime::Logger log_{"Settings"};
};

}  // namespace vesk::host::ui
