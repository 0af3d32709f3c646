#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/environment/SessionBusAddress.h"
#include "platform/environment/tests/EnvironmentVariables.h"

namespace vesk::platform::environment {
namespace {

using testing::EnvironmentVariables;

// Verify that the session bus is the one the environment names, else the socket in the runtime
// folder, and none where neither is there (no bus is started for the asking).
TEST(SessionBusAddressTest, VerifyThatTheSessionBusIsTheOneTheEnvironmentNames) {
  char withSocketPattern[] = "/tmp/vesk-bus-XXXXXX";
  char withoutSocketPattern[] = "/tmp/vesk-bus-XXXXXX";
  ASSERT_NE(::mkdtemp(withSocketPattern), nullptr);
  ASSERT_NE(::mkdtemp(withoutSocketPattern), nullptr);
  const std::filesystem::path withSocket = withSocketPattern;
  const std::filesystem::path withoutSocket = withoutSocketPattern;
  std::ofstream(withSocket / "bus").put('\n');

  const struct {
    std::optional<std::string> address;
    std::optional<std::string> runtime;
    std::optional<std::string> expected;
  } cases[] = {
      {"unix:path=/run/user/1000/bus", withoutSocket.string(), "unix:path=/run/user/1000/bus"},
      {"", withSocket.string(), "unix:path=" + (withSocket / "bus").string()},
      {std::nullopt, withSocket.string(), "unix:path=" + (withSocket / "bus").string()},
      {"", withoutSocket.string(), std::nullopt},
      {"", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime.value_or("(unset)"));
    EnvironmentVariables environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", c.address);
    environment.set("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(sessionBusAddress(), c.expected);
  }
  std::filesystem::remove_all(withSocket);
  std::filesystem::remove_all(withoutSocket);
}

}  // namespace
}  // namespace vesk::platform::environment
