/*
 * Resolves a desktop gesture to a keyboard shortcut and turns a shortcut into the key events that
 * perform it. A stored override wins over the system's own entry, and the gesture's default comes
 * last, unless the system lists every binding. Overrides are written in the entry form of the
 * system's table, so `fromSymbolicHotKey` reads both. The resolver caches nothing: each resolution
 * asks the store and, where needed, the system source again.
 */
#include "Vesk_Desktop_Host/control/SystemShortcutResolver.h"

#include <string>

#include "core/input/JISKeyboardMap.h"

namespace vesk::host {

using input::MacSystemGesture;
using input::MacSystemShortcut;
using input::MacSystemShortcutSetting;
namespace EventField = platform::events::EventField;
using platform::events::EventType;
using platform::events::SyntheticEvent;
using runtime::PropertyValue;

std::string SystemShortcutResolver::overrideKey(MacSystemGesture gesture) {
  return "vesk.systemShortcut." + std::string(input::rawValue(gesture));
}

const char* SystemShortcutResolver::hotKeyIdentifier(MacSystemGesture gesture) {
  switch (gesture) {
    case MacSystemGesture::previousDesktop:
      return "79";
    case MacSystemGesture::nextDesktop:
      return "81";
    case MacSystemGesture::missionControl:
      return "32";
    case MacSystemGesture::applicationWindows:
      return "33";
  }
  return "";
}

// None sends the resolver on to its next choice, so it is given only for a missing table, a table
// that is no dictionary or a missing entry; an entry of the wrong shape still yields a setting.
std::optional<MacSystemShortcutSetting> SymbolicHotKeySource::gestureShortcut(MacSystemGesture gesture,
                                                                            MacSystemShortcut fallback) {
  const std::optional<PropertyValue> table = symbolicHotKeys();
  const PropertyValue::Dictionary* entries = table ? table->dictionaryValue() : nullptr;
  if (entries == nullptr) return std::nullopt;
  const auto it = entries->find(SystemShortcutResolver::hotKeyIdentifier(gesture));
  if (it == entries->end()) return std::nullopt;
  // A value that is not a dictionary is refused as invalid by the entry rule itself.
  return MacSystemShortcutSetting::fromSymbolicHotKey(&it->second, fallback);
}

MacSystemShortcutSetting SystemShortcutResolver::resolveSystemShortcut(MacSystemGesture gesture) const {
  const MacSystemShortcut fallback = input::defaultShortcut(gesture);
  // A stored value that is not a dictionary counts as no override, and the system's entry is asked
  // next.
  if (const auto stored = defaults_.get(overrideKey(gesture)); stored && stored->dictionaryValue()) {
    return MacSystemShortcutSetting::fromSymbolicHotKey(&*stored, fallback);
  }
  if (auto setting = system_.gestureShortcut(gesture, fallback)) return *setting;
  if (system_.listsEveryBinding()) return MacSystemShortcutSetting::disabled();
  return MacSystemShortcutSetting::fromSymbolicHotKey(nullptr, fallback);
}

// Must check the same sources in the same order as `resolveSystemShortcut`: it is true exactly
// when that method would reach its `listsEveryBinding` branch and answer disabled.
bool SystemShortcutResolver::systemHasNoShortcut(MacSystemGesture gesture) const {
  if (!system_.listsEveryBinding()) return false;
  if (const auto stored = defaults_.get(overrideKey(gesture)); stored && stored->dictionaryValue()) return false;
  return !system_.gestureShortcut(gesture, input::defaultShortcut(gesture)).has_value();
}

bool SystemShortcutResolver::storeSystemShortcut(std::optional<MacSystemShortcut> shortcut, MacSystemGesture gesture) {
  if (!shortcut) return defaults_.remove(overrideKey(gesture)).ok();
  return defaults_.set(overrideKey(gesture), symbolicHotKeyEntry(*shortcut)).ok();
}

PropertyValue SystemShortcutResolver::symbolicHotKeyEntry(MacSystemShortcut shortcut) {
  PropertyValue::Dictionary value{
      {"type", PropertyValue("standard")},
      {"parameters", PropertyValue(PropertyValue::Array{PropertyValue(65535), PropertyValue(shortcut.virtualKey),
                                                        PropertyValue(shortcut.modifierBits)})}};
  PropertyValue::Dictionary entry{{"enabled", PropertyValue(true)}, {"value", PropertyValue(std::move(value))}};
  return PropertyValue(std::move(entry));
}

std::optional<std::vector<SyntheticEvent>> desktopShortcutKeyEvents(std::uint16_t virtualKey,
                                                                    std::uint64_t modifierBits) {
  constexpr std::uint64_t kAllowed = input::kShiftFlag | input::kControlFlag | input::kOptionFlag | input::kCommandFlag;
  if (virtualKey > 127 || input::isModifierVirtualKey(virtualKey)) return std::nullopt;
  if (modifierBits == 0 || (modifierBits & ~kAllowed) != 0) return std::nullopt;
  struct Modifier {
    std::uint16_t key;
    std::uint64_t flag;
  };
  // Mac virtual keys of the left shift, control, option and command keys.
  constexpr Modifier kPressOrder[] = {
      {56, input::kShiftFlag}, {59, input::kControlFlag}, {58, input::kOptionFlag}, {55, input::kCommandFlag}};
  const auto make = [](std::uint16_t key, bool down, std::uint64_t flags) {
    SyntheticEvent event;
    event.type = down ? EventType::keyDown : EventType::keyUp;
    event.virtualKey = key;
    event.flags = flags;
    event.integerFields[EventField::keyboardAutorepeat] = 0;
    return event;
  };
  // Control with key 123 gives four events: 59 down, 123 down and 123 up, each with the control
  // flag, then 59 up with flags 0. With shift added, 56 goes down before 59 and comes up after it,
  // which makes six.
  std::vector<SyntheticEvent> events;
  std::uint64_t flags = 0;
  for (const Modifier& m : kPressOrder) {
    if ((modifierBits & m.flag) == 0) continue;
    // Set before the event is made, so a press already carries its own flag; the release loop
    // clears the flag first, so a release no longer carries it.
    flags |= m.flag;
    events.push_back(make(m.key, true, flags));
  }
  events.push_back(make(virtualKey, true, flags));
  events.push_back(make(virtualKey, false, flags));
  for (auto it = std::rbegin(kPressOrder); it != std::rend(kPressOrder); ++it) {
    if ((modifierBits & it->flag) == 0) continue;
    flags &= ~it->flag;
    events.push_back(make(it->key, false, flags));
  }
  return events;
}

}  // namespace vesk::host
