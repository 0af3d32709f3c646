#pragma once

#include <memory>
#include <optional>

#include "Vesk_Desktop_Host/control/SystemShortcutResolver.h"
#include "core/runtime/Executor.h"
#include "platform/keybindings/DesktopKeyBindings.h"

namespace vesk::host {

// The desktop's own key bindings as the gestures' shortcuts: each gesture the desktop has a key
// for has that key's virtual key and modifier flags. A gesture it has no key for (or one whose key
// has no virtual key) has no entry, and since the desktop gives every binding it has, it then has
// no shortcut at all: never a default the desktop does not use. Main thread.
//
// Reading the desktop's bindings asks the X server and reads a file, so with `reads` given it is
// done there and never on the main thread: the shortcuts are those of the last reading, and every
// time a shortcut is asked for, a new reading starts (one at a time: asked while one runs, that
// one serves). The first reading starts at creation. A change the user makes thus applies from
// the first gesture that comes after a reading that saw it (a gesture reads for the next one).
class DesktopSystemShortcuts final : public SymbolicHotKeySource {
 public:
  // Reads in place, on the caller's thread, at every call.
  explicit DesktopSystemShortcuts(std::unique_ptr<platform::keybindings::DesktopKeyBindings> bindings)
      : bindings_(std::move(bindings)) {}
  // Reads on `reads`; the readings reach `main`. Both outlive this object, and `reads` runs no job
  // of it after its own end.
  DesktopSystemShortcuts(std::unique_ptr<platform::keybindings::DesktopKeyBindings> bindings, runtime::Executor& main,
                         runtime::Executor& reads);

  std::optional<input::MacSystemShortcutSetting> gestureShortcut(input::MacSystemGesture gesture,
                                                                 input::MacSystemShortcut fallback) override;
  bool listsEveryBinding() const override { return true; }

  // The virtual key that sits where `keysym` sits on a US keyboard; none for keysyms no key of
  // the virtual-key table produces.
  static std::optional<std::uint16_t> virtualKeyOf(platform::keybindings::Keysym keysym);

 private:
  struct Cache;
  // The shortcut of the binding the table has for `gesture`; none without a binding or a virtual key.
  static std::optional<input::MacSystemShortcut> shortcutOf(const platform::keybindings::DesktopKeyBindingTable& table,
                                                            input::MacSystemGesture gesture);
  void startReading();

  std::shared_ptr<platform::keybindings::DesktopKeyBindings> bindings_;
  runtime::Executor* main_ = nullptr;
  runtime::Executor* reads_ = nullptr;
  std::shared_ptr<Cache> cache_;
};

}  // namespace vesk::host
