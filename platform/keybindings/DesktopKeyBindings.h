#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/input/JISKeyboardMap.h"

namespace vesk::platform::keybindings {

// X keysym numbers, kept as plain integers so that users of this header need no X11 header.
using Keysym = std::uint32_t;

// The modifier keys a binding holds, named as the desktop names them, in the key paths' one set
// of modifier flags: a binding is a shortcut's modifiers as they stand.
inline constexpr std::uint32_t shiftModifier = input::kShiftFlag;
inline constexpr std::uint32_t controlModifier = input::kControlFlag;
inline constexpr std::uint32_t altModifier = input::kOptionFlag;      // Mod1
inline constexpr std::uint32_t superModifier = input::kCommandFlag;  // Mod4, the "Windows" key

struct KeyBinding {
  Keysym keysym = 0;
  std::uint32_t modifiers = 0;  // the modifier flags above

  friend bool operator==(const KeyBinding&, const KeyBinding&) = default;
};

// The desktop's own keys for what the tablet's desktop gestures stand for. An absent entry
// means the desktop has no key for it: nothing stands in for it.
struct DesktopKeyBindingTable {
  std::optional<KeyBinding> previousDesktop;
  std::optional<KeyBinding> nextDesktop;
  std::optional<KeyBinding> overview;            // all windows of all applications at once
  std::optional<KeyBinding> applicationWindows;  // the windows of the focused application

  friend bool operator==(const DesktopKeyBindingTable&, const DesktopKeyBindingTable&) = default;
};

// Where the running desktop keeps its key bindings, read afresh at every call so that a change
// the user makes applies at the next gesture. Main thread.
class DesktopKeyBindings {
 public:
  virtual ~DesktopKeyBindings() = default;
  // The bindings as the desktop has them now; an empty table for a desktop whose bindings are
  // kept where this does not look, or that cannot be read.
  virtual DesktopKeyBindingTable read() = 0;
};

// A table set by the caller: for tests and for desktops without key bindings.
class FixedDesktopKeyBindings final : public DesktopKeyBindings {
 public:
  explicit FixedDesktopKeyBindings(DesktopKeyBindingTable table = {}) : table_(table) {}
  DesktopKeyBindingTable read() override { return table_; }
  void set(DesktopKeyBindingTable table) { table_ = table; }

 private:
  DesktopKeyBindingTable table_;
};

// The bindings of the window manager running on X display `displayName` ($DISPLAY when empty):
// openbox's configuration file when openbox runs; GNOME's keybinding settings in a GNOME
// session. Any other desktop reads as having no bindings.
std::unique_ptr<DesktopKeyBindings> openDesktopKeyBindings(const std::string& displayName);

// --- Openbox -------------------------------------------------------------------------------

// Openbox's configuration is read only up to this size; a larger file reads as no bindings.
inline constexpr std::size_t kMaximumOpenboxConfigurationBytes = 1 << 20;

// The bindings in openbox's configuration text (rc.xml): a <keybind> whose only action is
// GoToDesktop to the left or previous desktop, or to the right or next one (the directions
// preferred when both are bound). Openbox has no overview nor application windows of its own.
// Key chains, unknown key names and malformed XML give no binding.
DesktopKeyBindingTable parseOpenboxKeyBindings(std::string_view xml);

// One openbox key: modifiers "S", "C", "A" (or "M", "Mod1"), "W" (or "Mod4") joined to a key
// name by "-" ("C-A-Left", "W-F1"); none for anything else.
std::optional<KeyBinding> parseOpenboxKey(std::string_view key);

}  // namespace vesk::platform::keybindings
