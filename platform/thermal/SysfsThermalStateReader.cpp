#include "platform/thermal/SysfsThermalStateReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

namespace vesk::platform::thermal {

namespace {

// The first word of a small attribute file. Only regular files are read (a sysfs attribute is
// one), opened without blocking, and at most 64 bytes: a pipe or a device in the folder's place
// reads as nothing instead of holding the reader.
std::optional<std::string> readWord(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  char buffer[64];
  ssize_t count = -1;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    do {
      count = ::read(fd, buffer, sizeof buffer);
    } while (count < 0 && errno == EINTR);
  }
  ::close(fd);
  if (count <= 0) return std::nullopt;
  std::string text(buffer, static_cast<std::size_t>(count));
  const std::size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string::npos) return std::nullopt;
  const std::size_t end = text.find_first_of(" \t\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::optional<long long> readNumber(const std::filesystem::path& file) {
  const std::optional<std::string> word = readWord(file);
  if (!word) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(word->c_str(), &end, 10);
  if (errno != 0 || end == word->c_str() || *end != '\0') return std::nullopt;
  return value;
}

ThermalState zoneState(const std::filesystem::path& zone) {
  const auto temperature = readNumber(zone / "temp");
  if (!temperature) return ThermalState::nominal;
  ThermalState state = ThermalState::nominal;
  for (int trip = 0; trip < 32; ++trip) {
    const std::string prefix = "trip_point_" + std::to_string(trip) + "_";
    const auto type = readWord(zone / (prefix + "type"));
    if (!type) break;
    const auto limit = readNumber(zone / (prefix + "temp"));
    if (!limit || *limit <= 0 || *temperature < *limit) continue;
    if (*type == "critical") state = std::max(state, ThermalState::critical);
    else if (*type == "hot") state = std::max(state, ThermalState::serious);
    else if (*type == "passive") state = std::max(state, ThermalState::fair);
  }
  return state;
}

}  // namespace

ThermalState SysfsThermalStateReader::current() const {
  ThermalState hottest = ThermalState::nominal;
  // Zones come and go (a device unplugged, a driver reloaded) while the folder is walked: every
  // step reports its failure through `error` and ends the walk, never with an exception. 256
  // zones at most: no machine has more.
  std::error_code error;
  std::filesystem::directory_iterator entry(root_, error);
  for (int seen = 0; !error && entry != std::filesystem::directory_iterator() && seen < 256;
       entry.increment(error), ++seen) {
    if (entry->path().filename().string().rfind("thermal_zone", 0) != 0) continue;
    hottest = std::max(hottest, zoneState(entry->path()));
  }
  return hottest;
}

}  // namespace vesk::platform::thermal
