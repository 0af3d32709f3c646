#pragma once

#include <optional>
#include <string_view>

#include "platform/keybindings/DesktopKeyBindings.h"

namespace vesk::platform::keybindings {

// GNOME's keybinding settings (GSettings): switching to the workspace on the left or right, and
// the shell's overview. GNOME has no key of its own for one application's windows. A schema
// that is not installed reads as no binding.
class GnomeKeyBindings final : public DesktopKeyBindings {
 public:
  DesktopKeyBindingTable read() override;
};

// One GTK accelerator ("<Super>Page_Up", "<Control><Alt>Left"); none for an empty or disabled
// one or any modifier but Shift, Control (Primary), Alt and Super.
std::optional<KeyBinding> parseGnomeAccelerator(std::string_view accelerator);

}  // namespace vesk::platform::keybindings
