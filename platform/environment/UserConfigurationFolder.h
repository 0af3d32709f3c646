#pragma once

#include <filesystem>
#include <optional>

namespace vesk::platform::environment {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path (a relative one
// is ignored), else `.config` in the home folder, which is $HOME when that is absolute, else the
// account's home in the password database. None when no home is known.
std::optional<std::filesystem::path> userConfigurationFolder();

}  // namespace vesk::platform::environment
