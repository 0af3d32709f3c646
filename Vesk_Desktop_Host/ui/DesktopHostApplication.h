#pragma once

#include <filesystem>
#include <optional>

namespace vesk::host::ui {

struct DesktopHostOptions {
  // Where the settings live; the default folder when none.
  std::optional<std::filesystem::path> configDirectory;
  // Started by the autostart entry.
  bool launchedAtLogin = false;
};

// Runs the desktop application until it quits: the tray icon and its menu, the dashboard window,
// the single-instance guard on the session bus, the host runtime and its orderly shutdown.
// Returns the process's exit code (0 also when another instance was asked to show itself).
int runDesktopHost(int argc, char** argv, const DesktopHostOptions& options);

}  // namespace vesk::host::ui
