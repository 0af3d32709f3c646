// vesk-host: the host application.
//
//   vesk-host --headless [--config-dir DIR]
//
// Runs the host without windows against the service named by the settings in DIR (default
// $XDG_CONFIG_HOME/vesk-host). See HeadlessHost for its status lines and commands.

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

#include "Vesk_Desktop_Host/app/HeadlessHost.h"
#include "Vesk_Desktop_Host/app/HeadlessSettings.h"
#include "core/runtime/FilePreferencesStore.h"

namespace {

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
  return app.exec();
}
