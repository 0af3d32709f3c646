#pragma once

#include "Vesk_Desktop_Host/control/SystemShortcutResolver.h"
#include "Vesk_Desktop_Host/ui/HostInputSettingsModel.h"
#include "platform/inputsources/InputSources.h"

namespace vesk::host::ui {

// The input settings over the same shortcut resolution and input-source listing that the
// sessions use. `shortcuts` and `sources` are borrowed and outlive the services; without
// `sources` only "automatic" is offered.
HostInputSettingsServices hostInputSettingsServices(SystemShortcutResolver& shortcuts,
                                                    platform::inputsources::InputSources* sources);

}  // namespace vesk::host::ui
