#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/input/desktop/MacSystemGesture.h"
#include "core/input/desktop/MacSystemShortcut.h"
#include "core/runtime/PreferencesStore.h"
#include "core/runtime/PropertyValue.h"
#include "platform/events/SyntheticEvent.h"

namespace vesk::host {

// Where the system keeps its own shortcuts for the desktop gestures. A system of the Mac kind
// gives its table of symbolic hot keys (keyed by decimal identifier text), read afresh on every
// call so that a change in the system's settings applies at the next resolution; a desktop that
// knows its shortcuts as such gives them per gesture instead.
class SymbolicHotKeySource {
 public:
  virtual ~SymbolicHotKeySource() = default;
  // The table's value, or none when the system has none.
  virtual std::optional<runtime::PropertyValue> symbolicHotKeys() { return std::nullopt; }
  // The system's setting for `gesture`, or none when the system has no entry for it. By default
  // the table's entry under the gesture's identifier, read leniently with `fallback`.
  virtual std::optional<input::MacSystemShortcutSetting> gestureShortcut(input::MacSystemGesture gesture,
                                                                         input::MacSystemShortcut fallback);
  // True when the system gives every shortcut it has, so that a gesture it has no entry for has
  // none; false when a missing gesture keeps its default shortcut.
  virtual bool listsEveryBinding() const { return false; }
};

// A system without such a table: every gesture resolves to its user override or its default.
class NoSymbolicHotKeys final : public SymbolicHotKeySource {
 public:
  std::optional<runtime::PropertyValue> symbolicHotKeys() override { return std::nullopt; }
};

// Decides which keyboard shortcut carries out a desktop gesture: the user's override in the
// host's settings, else the system's hot-key table, else the gesture's default. Main thread.
class SystemShortcutResolver {
 public:
  // Both are borrowed and outlive the resolver.
  SystemShortcutResolver(runtime::PreferencesStore& defaults, SymbolicHotKeySource& system)
      : defaults_(defaults), system_(system) {}

  input::MacSystemShortcutSetting resolveSystemShortcut(input::MacSystemGesture gesture) const;
  // True when the gesture resolves to nothing only because the system has no shortcut for it
  // (no override of the user's, and a table that lists every binding lacks it): the system may
  // still do it its own way. False when the user or the system switched it off.
  bool systemHasNoShortcut(input::MacSystemGesture gesture) const;
  // Records the user's choice, or with none removes it so the system table applies again.
  // False when the settings could not be written.
  bool storeSystemShortcut(std::optional<input::MacSystemShortcut> shortcut, input::MacSystemGesture gesture);

  // An enabled entry of the symbolic hot-key form for `shortcut`, as overrides are stored.
  static runtime::PropertyValue symbolicHotKeyEntry(input::MacSystemShortcut shortcut);
  // "vesk.systemShortcut." followed by the gesture's raw name.
  static std::string overrideKey(input::MacSystemGesture gesture);
  // The system table's identifier of the gesture ("79", "81", "32", "33").
  static const char* hotKeyIdentifier(input::MacSystemGesture gesture);

 private:
  runtime::PreferencesStore& defaults_;
  SymbolicHotKeySource& system_;
};

// The key events of a desktop shortcut: its modifiers pressed in the order shift, control,
// option, command, the key pressed and released, then the modifiers released in reverse, each
// event carrying the flags held at that moment and autorepeat 0. None when the key is above 127
// or a modifier key (54 to 63), or when the bits are 0 or hold anything outside 0x1E0000.
std::optional<std::vector<platform::events::SyntheticEvent>> desktopShortcutKeyEvents(std::uint16_t virtualKey,
                                                                                      std::uint64_t modifierBits);

}  // namespace vesk::host
