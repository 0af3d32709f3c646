#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Vesk_Desktop_Host/control/SystemShortcutResolver.h"
#include "Vesk_Desktop_Host/ui/HostInputSettingsModel.h"
#include "core/runtime/Executor.h"
#include "core/runtime/PreferencesStore.h"
#include "platform/inputsources/InputSources.h"

namespace vesk::host::ui {

// The input settings over the same shortcut resolution and input-source listing that the
// sessions use. `shortcuts` and `sources` are borrowed and outlive the services; without
// `sources` only "automatic" is offered. Asks the system in place.
HostInputSettingsServices hostInputSettingsServices(SystemShortcutResolver& shortcuts,
                                                    platform::inputsources::InputSources* sources);

// How long the settings wait for the system's answer before showing what they knew.
inline constexpr std::chrono::milliseconds kInputSettingsReadBudget{1000};

// The same, asking the system (the hot-key table of `system`, and the sources `openSources`
// opens once, on the first asking) only on `reads`, a serial queue that is not the main thread:
// the hot-key table and the source lists are another process's answers (the window manager's
// configuration and the X server, IBus over D-Bus) that may never come. An asking answers on
// `main` within `budget`; an asking while one runs on `reads` waits for that one's answer
// instead of queueing another. `defaults`, `system`, `main` and `reads` outlive the services,
// and `reads` runs no job of them after its own end.
HostInputSettingsServices hostInputSettingsServices(
    runtime::PreferencesStore& defaults, SymbolicHotKeySource& system,
    std::function<std::unique_ptr<platform::inputsources::InputSources>()> openSources, runtime::Executor& main,
    runtime::Executor& reads, std::chrono::milliseconds budget = kInputSettingsReadBudget);

}  // namespace vesk::host::ui
