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
// ending a running session first; the process then ends without its static teardown
// (platform/threads/ProcessEnd.h), which threads still talking to the X server would meet.
//
// The program is always the released host: its release policy is made here, once, and handed to
// everything that needs it. It takes no test switch; tests run the test host (vesk-test-host).
// VESK_CAPTURE_PACING_PATH in the environment (any value) has every capture log its pacing.

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "Vesk_Desktop_Host/app/HeadlessHost.h"
#include "Vesk_Desktop_Host/app/HeadlessSettings.h"
#include "Vesk_Desktop_Host/app/HostRuntime.h"
#include "Vesk_Desktop_Host/app/HostSettingsFile.h"
#include "Vesk_Desktop_Host/app/QuitSignals.h"
#include "Vesk_Desktop_Host/ui/DesktopHostApplication.h"
#include "platform/files/FilePreferencesStore.h"
#include "platform/log/SystemLog.h"
#include "platform/threads/ProcessEnd.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vesk-host [--launched-at-login] [--config-dir DIR]\n"
               "       vesk-host --headless [--config-dir DIR]\n"
               "       vesk-host --help\n");
  return 2;
}

int help() {
  std::printf(
      "usage: vesk-host [--launched-at-login] [--config-dir DIR]\n"
      "       vesk-host --headless [--config-dir DIR]\n"
      "\n"
      "Without --headless: the desktop application (tray icon, menu and dashboard).\n"
      "--launched-at-login keeps the dashboard closed at start when the computer is paired.\n"
      "With --headless: the host without windows, driven by standard input.\n"
      "\n"
      "Settings are read from DIR/preferences.json (default $XDG_CONFIG_HOME/vesk-host, else\n"
      "~/.config/vesk-host), a JSON object with:\n"
      "  VeskAPIBaseURL                the service (https, or http for the host localhost only);\n"
      "                                the production service when absent; a value that is not\n"
      "                                accepted is reported at start\n"
      "  vesk.secretStore              \"secret-service\" (default) or \"memory\" (forgets everything\n"
      "                                when the host ends)\n"
      "  vesk.allowLoopbackCandidates  true lets sessions use loopback ICE candidates (default false)\n"
      "  disablePrivateSpacesFallback  true hides the window manager's desktops from the tablet\n"
      "  vesk.ime.preferred.latin      the IBus engine or XKB layout (\"xkb:us:\", \"anthy\") the\n"
      "  vesk.ime.preferred.japanese   tablet's Latin and Japanese keys switch to (the settings\n"
      "                                window sets them too)\n"
      "The desktop application's updates (the settings window sets the last two too):\n"
      "  vesk.update.feedURL           the update feed (https); the built-in one when absent\n"
      "  vesk.update.publicKey         base64 Ed25519 key builds must be signed with; the built-in\n"
      "                                one when absent (a build with neither cannot update)\n"
      "  vesk.update.automaticChecks   false: no daily check of its own (default true)\n"
      "  vesk.update.automaticDownloads  true: what a daily check finds is downloaded and installed\n"
      "                                when the host quits (default false)\n"
      "A value of the wrong type counts as absent, except for the update feed and key: then the\n"
      "host cannot check for updates and says so. The host also keeps its own state in this file\n"
      "(for example \"vesk.displaySizing.lease\", the display mode to give back).\n"
      "\n"
      "Headless commands, one per line on standard input:\n"
      "  pair <code or link>   pair with the tablet showing this code or link\n"
      "  disconnect            end the running session (the tablet is told)\n"
      "  unregister            forget the pairing with the service\n"
      "  quit                  end the session if any, then quit (also SIGTERM, SIGINT)\n"
      "A pair or unregister given while one still runs is refused with a line on standard error.\n"
      "\n"
      "Headless status lines on standard output, one whenever something shown changes, after one\n"
      "line per readiness finding whenever the findings change:\n"
      "  finding check=<check> status=<status> title=<what it says>\n"
      "  status phase=<checking|actionRequired|ready|connected|recovering> paired=<true|false>\n"
      "         session=<active|none> device=<name|none> ending=<true|false>\n"
      "         presence=<listening|idle> finding=<readiness check to act on|none>\n"
      "         secrets=<available|unavailable> display=<available|unavailable>\n"
      "         registration=<registration error|none> error=<pairing error|none>\n"
      "secrets=unavailable: the secret store (keyring) cannot be read, for example while it is\n"
      "locked; the host keeps checking and retries. display=unavailable: the X display cannot be\n"
      "reached; the host tries it again every 2 s.\n");
  return 0;
}

int runHeadless(int argc, char** argv, const std::optional<std::filesystem::path>& directory,
                vesk::host::HostRuntimeSeams seams) {
  QCoreApplication app(argc, argv);
  auto opened = vesk::host::openHostSettings(directory);
  if (!opened) {
    std::fprintf(stderr, "vesk-host: %s\n", opened.error().c_str());
    return 1;
  }
  const vesk::host::HeadlessSettings& settings = opened->settings;
  vesk::platform::files::FilePreferencesStore& defaults = *opened->store;
  if (settings.serviceURLNotice) std::fprintf(stderr, "vesk-host: %s\n", settings.serviceURLNotice->c_str());
  vesk::host::HeadlessHost host(settings, defaults, std::move(seams));
  const auto quitSignals = vesk::host::installQuitSignals([&host] { host.quit(); });
  const int code = app.exec();
  vesk::platform::threads::endWithin(code, vesk::host::HostRuntime::kTeardownBudget);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  vesk::host::ui::DesktopHostOptions desktop;
  desktop.runtime.release = vesk::host::HostReleasePolicy::released();
  desktop.runtime.capturePacingProbes = std::getenv("VESK_CAPTURE_PACING_PATH") != nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      return help();
    } else if (std::strcmp(argv[i], "--headless") == 0) {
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
    vesk::platform::threads::endProcess(runHeadless(argc, argv, desktop.configDirectory, desktop.runtime));
  }
  // Started from the autostart entry or the menu, nobody reads standard error: the desktop
  // application logs to the journal, or to a file under the XDG state folder without one.
  vesk::platform::log::installDesktopLogSink();
  vesk::platform::threads::endProcess(vesk::host::ui::runDesktopHost(argc, argv, desktop));
}
