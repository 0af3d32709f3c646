#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "platform/environment/UserConfigurationFolder.h"
#include "platform/environment/tests/EnvironmentVariables.h"

namespace vesk::platform::environment {
namespace {

using testing::EnvironmentVariables;

std::optional<std::filesystem::path> accountConfigurationFolder() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(entry->pw_dir) / ".config";
}

// Verify that an absolute XDG_CONFIG_HOME is the folder, that a relative or missing one falls
// back to .config in an absolute HOME, and that without a usable HOME the account's home counts.
TEST(UserConfigurationFolderTest, VerifyThatTheFolderFollowsTheBaseDirectoryRules) {
  const struct {
    const char* name;
    std::optional<std::string> configHome;
    std::optional<std::string> home;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"absolute XDG_CONFIG_HOME", "/srv/config", "/home/a", std::filesystem::path("/srv/config")},
      {"absolute XDG_CONFIG_HOME, no HOME", "/srv/config", std::nullopt, std::filesystem::path("/srv/config")},
      {"relative XDG_CONFIG_HOME", "relative/dir", "/home/a", std::filesystem::path("/home/a/.config")},
      {"empty XDG_CONFIG_HOME", "", "/home/a", std::filesystem::path("/home/a/.config")},
      {"no XDG_CONFIG_HOME", std::nullopt, "/home/a", std::filesystem::path("/home/a/.config")},
      {"relative HOME", std::nullopt, "home/a", accountConfigurationFolder()},
      {"no HOME", std::nullopt, std::nullopt, accountConfigurationFolder()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvironmentVariables environment;
    environment.set("XDG_CONFIG_HOME", c.configHome);
    environment.set("HOME", c.home);
    EXPECT_EQ(userConfigurationFolder(), c.expected);
  }
}

}  // namespace
}  // namespace vesk::platform::environment
