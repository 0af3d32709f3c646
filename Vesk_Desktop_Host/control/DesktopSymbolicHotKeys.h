#pragma once

#include <memory>
#include <optional>

#include "Vesk_Desktop_Host/control/SystemShortcutResolver.h"
#include "platform/keybindings/DesktopKeyBindings.h"

namespace vesk::host {

// The desktop's own key bindings presented as the system's table of symbolic hot keys: each
// gesture the desktop has a key for becomes an enabled entry with the key's virtual key and
// modifier bits. A gesture it has no key for (or one whose key has no virtual key) is left out,
// and since this table lists every binding the desktop has, it then has no shortcut at all:
// never a default the desktop does not use. Main thread.
class DesktopSymbolicHotKeys final : public SymbolicHotKeySource {
 public:
  explicit DesktopSymbolicHotKeys(std::unique_ptr<platform::keybindings::DesktopKeyBindings> bindings)
      : bindings_(std::move(bindings)) {}

  std::optional<runtime::PropertyValue> symbolicHotKeys() override;
  bool listsEveryBinding() const override { return true; }

  // The virtual key that sits where `keysym` sits on a US keyboard; none for keysyms no key of
  // the virtual-key table produces.
  static std::optional<std::uint16_t> virtualKeyOf(platform::keybindings::Keysym keysym);

 private:
  std::unique_ptr<platform::keybindings::DesktopKeyBindings> bindings_;
};

}  // namespace vesk::host
