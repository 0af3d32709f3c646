/*
 * Reads the environment afresh on each call and caches nothing; the socket is looked up on disk
 * but not connected to.
 */
#include "platform/environment/SessionBusAddress.h"

#include <sys/stat.h>

#include <cstdlib>

namespace vesk::platform::environment {

std::optional<std::string> sessionBusAddress() {
  if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named != nullptr && named[0] != '\0') return named;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st{};
  // Existence is enough: a plain file named `bus` passes too.
  if (::stat(socket.c_str(), &st) != 0) return std::nullopt;
  return "unix:path=" + socket;
}

}  // namespace vesk::platform::environment
