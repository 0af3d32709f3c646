/*
 * Backs the input settings from the services, which read and store shortcuts and list input
 * sources, and from the preferences, which hold the chosen source of each mode. refresh() starts
 * an asking, whose answer raises the revision and calls the change callback; rows() and options()
 * then read the services anew. Each asking carries a generation number, so an answer made stale by
 * windowClosed() is ignored.
 */
#include "Vesk_Desktop_Host/ui/HostInputSettingsModel.h"

namespace vesk::host::ui {

using input::MacSystemGesture;
using input::MacSystemShortcut;
using input::MacSystemShortcutSetting;

std::string_view HostInputSettingsModel::statusLine(const MacSystemShortcutSetting& setting) {
  switch (setting.kind) {
    case MacSystemShortcutSetting::Kind::enabled:
      return kStatusEnabled;
    case MacSystemShortcutSetting::Kind::disabled:
      return kStatusDisabled;
    case MacSystemShortcutSetting::Kind::invalid:
      return kStatusInvalid;
  }
  return kStatusInvalid;
}

std::vector<HostInputSettingsModel::Row> HostInputSettingsModel::rows() const {
  std::vector<Row> list;
  for (const MacSystemGesture gesture : input::kAllMacSystemGestures) {
    // The status stays empty until the first answer. The identity ends in the revision, as in "-3"
    // at revision 3, so raising the revision gives every row a new identity.
    list.push_back(Row{gesture, std::string(gestureTitle(gesture)),
                       answered() ? std::string(statusLine(services_.resolveSystemShortcut(gesture))) : std::string(),
                       std::string(input::rawValue(gesture)) + "-" + std::to_string(revision_)});
  }
  return list;
}

void HostInputSettingsModel::refresh() {
  if (!services_.refreshSystem || asking_) return;
  // Set before the call, so an answer given within the call itself would still be accepted.
  asking_ = true;
  const std::uint64_t generation = ++asking_generation_;
  services_.refreshSystem([this, generation, alive = std::weak_ptr<int>(alive_)] {
    // The weak pointer is tested first because `this` may be gone by now. The generation catches
    // reopening: an asking gets 1, closing the window makes it 2, the next refresh asks with 3,
    // and the late answer carrying 1 is dropped although asking_ is true again.
    if (alive.expired() || !asking_ || generation != asking_generation_) return;
    asking_ = false;
    answered_ = true;
    ++revision_;
    if (onChanged_) onChanged_();
  });
}

// Clearing asking_ also lets a reopened window ask at once instead of joining the old asking.
void HostInputSettingsModel::windowClosed() {
  asking_ = false;
  ++asking_generation_;
}

std::optional<ShortcutEditorModel> HostInputSettingsModel::makeEditor() const {
  if (!recording_) return std::nullopt;
  const MacSystemShortcutSetting setting = services_.resolveSystemShortcut(*recording_);
  const MacSystemShortcut start = setting.kind == MacSystemShortcutSetting::Kind::enabled
                                      ? setting.shortcut
                                      : input::defaultShortcut(*recording_);
  return ShortcutEditorModel(*recording_, start.virtualKey,
                             start.modifierBits & ~ShortcutEditorModel::kNumericPadBit);
}

// Without a shortcut nothing is stored. A failed store is only logged: the editor still closes and
// the revision still grows, so the rows show what is in force.
void HostInputSettingsModel::editorCompleted(std::optional<MacSystemShortcut> shortcut) {
  if (shortcut && recording_ && !services_.storeSystemShortcut(shortcut, *recording_)) {
    log_.error("system_shortcut_store_failed gesture=%{public}s", input::rawValue(*recording_));
  }
  recording_.reset();
  ++revision_;
}

void HostInputSettingsModel::followSystem(MacSystemGesture gesture) {
  if (!services_.storeSystemShortcut(std::nullopt, gesture)) {
    log_.error("system_shortcut_store_failed gesture=%{public}s", input::rawValue(gesture));
  }
  ++revision_;
}

namespace {

std::string keyOf(input::InputModeIntent mode) {
  return std::string(mode == input::InputModeIntent::japanese ? HostInputSettingsModel::kJapaneseKey
                                                             : HostInputSettingsModel::kLatinKey);
}

}  // namespace

HostInputSettingsModel::KeyboardSettingsLine HostInputSettingsModel::keyboardSettingsLine() const {
  if (services_.openKeyboardSettings) return {std::string(kKeyboardSettingsTitle), true};
  return {std::string(kKeyboardSettingsPlace), false};
}

bool HostInputSettingsModel::openKeyboardSettings() const {
  if (!services_.openKeyboardSettings) return false;
  services_.openKeyboardSettings();
  return true;
}

std::vector<HostInputSettingsModel::PickerOption> HostInputSettingsModel::options(input::InputModeIntent mode) const {
  // The empty value equals what source() returns when nothing is stored, so this entry matches
  // then. It is the sole entry until the system has answered.
  std::vector<PickerOption> list{{std::string(kAutomaticOption), ""}};
  if (services_.selectCapableSources && answered()) {
    for (const auto& choice : services_.selectCapableSources(mode)) list.push_back({choice.name, choice.id});
  }
  return list;
}

std::string HostInputSettingsModel::source(input::InputModeIntent mode) const {
  const std::optional<runtime::PropertyValue> stored = defaults_.value(keyOf(mode), runtime::PropertyValue::Kind::string);
  if (!stored || !stored->stringValue()) return "";
  return *stored->stringValue();
}

bool HostInputSettingsModel::setSource(input::InputModeIntent mode, const std::string& id) {
  if (defaults_.set(keyOf(mode), runtime::PropertyValue(id)).ok()) return true;
  log_.error("input_source_preference_store_failed mode=%{public}s", keyOf(mode));
  return false;
}

}  // namespace vesk::host::ui
