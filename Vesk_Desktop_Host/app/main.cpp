// vesk-host: the host application.
//
//   vesk-host --headless [--config-dir DIR]
//
// Runs the host without windows against the service named by the settings in DIR (default
// $XDG_CONFIG_HOME/vesk-host). See HeadlessHost for its status lines and commands. SIGTERM and
// SIGINT quit as the "quit" command does, ending a running session first.

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "Vesk_Desktop_Host/app/HeadlessHost.h"
#include "Vesk_Desktop_Host/app/HeadlessSettings.h"
#include "core/runtime/FilePreferencesStore.h"

namespace {

// SIGTERM and SIGINT reach the event loop through this pipe: the handler only writes a byte.
int signalPipe[2] = {-1, -1};

void onQuitSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(signalPipe[1], &byte, 1);
  errno = saved;
}

// Turns SIGTERM and SIGINT into `quit` on the main thread; the notifier lives as long as the app.
std::unique_ptr<QSocketNotifier> quitOnSignals(vesk::host::HeadlessHost& host) {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [&host] {
    char drained[16];
    while (::read(signalPipe[0], drained, sizeof(drained)) > 0) {
    }
    host.quit();
  });
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return notifier;
}

int usage() {
  std::fprintf(stderr, "usage: vesk-host --headless [--config-dir DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  bool headless = false;
  std::optional<std::filesystem::path> directory;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--headless") {
      headless = true;
    } else if (arguments[i] == "--config-dir" && i + 1 < arguments.size()) {
      directory = arguments[++i].toStdString();
    } else {
      return usage();
    }
  }
  // The windowed host comes with the user interface.
  if (!headless) return usage();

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
  const std::unique_ptr<QSocketNotifier> quitSignals = quitOnSignals(host);
  return app.exec();
}
