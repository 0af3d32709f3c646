#include "Vesk_Desktop_Host/ui/HostInputSettingsWiring.h"

#include "Vesk_Desktop_Host/control/AppleInputModeAdapter.h"

namespace vesk::host::ui {

HostInputSettingsServices hostInputSettingsServices(SystemShortcutResolver& shortcuts,
                                                    platform::inputsources::InputSources* sources) {
  HostInputSettingsServices services;
  services.resolveSystemShortcut = [&shortcuts](input::MacSystemGesture gesture) {
    return shortcuts.resolveSystemShortcut(gesture);
  };
  services.storeSystemShortcut = [&shortcuts](std::optional<input::MacSystemShortcut> shortcut,
                                              input::MacSystemGesture gesture) {
    return shortcuts.storeSystemShortcut(shortcut, gesture);
  };
  services.selectCapableSources = [sources](input::InputModeIntent mode) {
    std::vector<HostInputSettingsServices::SourceChoice> list;
    if (!sources) return list;
    for (const auto& choice : AppleInputModeAdapter::selectCapableSources(*sources, mode)) {
      list.push_back({choice.id, choice.name});
    }
    return list;
  };
  return services;
}

}  // namespace vesk::host::ui
