#pragma once

#include <filesystem>
#include <optional>

#include "Vesk_Desktop_Host/app/HostRuntime.h"

namespace vesk::host::ui {

struct DesktopHostOptions {
  // Where the settings live; the default folder when none.
  std::optional<std::filesystem::path> configDirectory;
  // Started by the autostart entry.
  bool launchedAtLogin = false;
  // What the program's entry decides for the runtime (its release policy among it).
  HostRuntimeSeams runtime;
};

// Runs the desktop application until it quits: the tray icon and its menu, the dashboard window,
// the single-instance guard on the session bus, the host runtime and its orderly shutdown.
// Returns the process's exit code (0 also when another instance was asked to show itself).
int runDesktopHost(int argc, char** argv, const DesktopHostOptions& options);

}  // namespace vesk::host::ui
