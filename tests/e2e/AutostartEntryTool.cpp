// Writes the autostart entry the desktop host writes when the user turns launch at login on, for
// an end-to-end run that starts the host from it: the same code, given the config home, the
// program and the arguments the host puts before its login flag. Prints the entry's path.
//
// usage: vesk-autostart-entry CONFIG_HOME PROGRAM [ARGUMENT ...]

#include <cstdio>
#include <string>
#include <vector>

#include "platform/system/XdgAutostartLoginItem.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vesk-autostart-entry CONFIG_HOME PROGRAM [ARGUMENT ...]\n");
    return 2;
  }
  const std::vector<std::string> arguments(argv + 3, argv + argc);
  vesk::platform::system::XdgAutostartLoginItem item(argv[1], argv[2], arguments);
  if (auto registered = item.registerItem(); !registered) {
    std::fprintf(stderr, "vesk-autostart-entry: %s\n", registered.error().description.c_str());
    return 1;
  }
  if (!item.isEnabled()) {
    std::fprintf(stderr, "vesk-autostart-entry: the entry was written but does not count as enabled\n");
    return 1;
  }
  std::printf("%s\n", item.entryPath().c_str());
  return 0;
}
