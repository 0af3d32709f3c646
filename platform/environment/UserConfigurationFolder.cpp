/*
 * Tries three sources in turn and returns the first absolute path, without checking that the
 * folder exists.
 */
#include "platform/environment/UserConfigurationFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace vesk::platform::environment {

std::optional<std::filesystem::path> userConfigurationFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".config";
  }
  // The entry lives in storage that a later getpwuid call may overwrite, so its path is copied at
  // once.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
    return std::filesystem::path(entry->pw_dir) / ".config";
  }
  return std::nullopt;
}

}  // namespace vesk::platform::environment
