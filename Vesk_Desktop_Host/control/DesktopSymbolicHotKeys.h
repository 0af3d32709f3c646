#pragma once

#include <memory>
#include <optional>

#include "Vesk_Desktop_Host/control/SystemShortcutResolver.h"
#include "core/runtime/Executor.h"
#include "platform/keybindings/DesktopKeyBindings.h"

namespace vesk::host {

// The desktop's own key bindings presented as the system's table of symbolic hot keys: each
// gesture the desktop has a key for becomes an enabled entry with the key's virtual key and
// modifier bits. A gesture it has no key for (or one whose key has no virtual key) is left out,
// and since this table lists every binding the desktop has, it then has no shortcut at all:
// never a default the desktop does not use. Main thread.
//
// Reading the desktop's bindings asks the X server and reads a file, so with `reads` given it is
// done there and never on the main thread: the table is the one of the last reading, and every
// time the table is asked for, a new reading starts (one at a time: asked while one runs, that
// one serves). The first reading starts at creation. A change the user makes thus applies from
// the first gesture that comes after a reading that saw it (a gesture reads for the next one).
class DesktopSymbolicHotKeys final : public SymbolicHotKeySource {
 public:
  // Reads in place, on the caller's thread, at every call.
  explicit DesktopSymbolicHotKeys(std::unique_ptr<platform::keybindings::DesktopKeyBindings> bindings)
      : bindings_(std::move(bindings)) {}
  // Reads on `reads`; the tables reach `main`. Both outlive this object, and `reads` runs no job
  // of it after its own end.
  DesktopSymbolicHotKeys(std::unique_ptr<platform::keybindings::DesktopKeyBindings> bindings, runtime::Executor& main,
                         runtime::Executor& reads);

  std::optional<runtime::PropertyValue> symbolicHotKeys() override;
  bool listsEveryBinding() const override { return true; }

  // The virtual key that sits where `keysym` sits on a US keyboard; none for keysyms no key of
  // the virtual-key table produces.
  static std::optional<std::uint16_t> virtualKeyOf(platform::keybindings::Keysym keysym);

 private:
  struct Cache;
  static runtime::PropertyValue tableOf(const platform::keybindings::DesktopKeyBindingTable& table);
  void startReading();

  std::shared_ptr<platform::keybindings::DesktopKeyBindings> bindings_;
  runtime::Executor* main_ = nullptr;
  runtime::Executor* reads_ = nullptr;
  std::shared_ptr<Cache> cache_;
};

}  // namespace vesk::host
