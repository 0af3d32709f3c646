// vesk-host: the host application.
//
//   vesk-host [--launched-at-login] [--config-dir DIR]
//   vesk-host --headless [--config-dir DIR]
//
// Without --headless it is the desktop application: an icon and menu in the system tray, the
// dashboard window, one instance per user session. --launched-at-login (the autostart entry's
// flag) keeps the dashboard closed at start when the computer is paired. With --headless it runs
// without windows; see HeadlessHost for its status lines and commands. Either way the settings
// come from DIR (default $XDG_CONFIG_HOME/vesk-host), and SIGTERM and SIGINT quit in order,
// ending a running session first.

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "Vesk_Desktop_Host/app/HeadlessHost.h"
#include "Vesk_Desktop_Host/app/HeadlessSettings.h"
#include "Vesk_Desktop_Host/app/QuitSignals.h"
#include "Vesk_Desktop_Host/ui/DesktopHostApplication.h"
#include "core/runtime/FilePreferencesStore.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vesk-host [--launched-at-login] [--config-dir DIR]\n"
               "       vesk-host --headless [--config-dir DIR]\n");
  return 2;
}

int runHeadless(int argc, char** argv, const std::optional<std::filesystem::path>& directory) {
  QCoreApplication app(argc, argv);
  auto opened = directory ? vesk::runtime::FilePreferencesStore::open(*directory)
                          : vesk::runtime::FilePreferencesStore::openDefault();
  if (!opened) {
    std::fprintf(stderr, "vesk-host: cannot open the settings\n");
    return 1;
  }
  std::unique_ptr<vesk::runtime::FilePreferencesStore> defaults = std::move(opened).value();
  std::string error;
  const std::optional<vesk::host::HeadlessSettings> settings = vesk::host::HeadlessSettings::read(*defaults, error);
  if (!settings) {
    std::fprintf(stderr, "vesk-host: %s\n", error.c_str());
    return 1;
  }
  vesk::host::HeadlessHost host(*settings, *defaults);
  const auto quitSignals = vesk::host::installQuitSignals([&host] { host.quit(); });
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  vesk::host::ui::DesktopHostOptions desktop;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--launched-at-login") == 0) {
      desktop.launchedAtLogin = true;
    } else if (std::strcmp(argv[i], "--config-dir") == 0 && i + 1 < argc) {
      desktop.configDirectory = std::filesystem::path(argv[++i]);
    } else {
      return usage();
    }
  }
  if (headless) {
    if (desktop.launchedAtLogin) return usage();
    return runHeadless(argc, argv, desktop.configDirectory);
  }
  return vesk::host::ui::runDesktopHost(argc, argv, desktop);
}
