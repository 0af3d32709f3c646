#include "platform/thermal/SysfsThermalStateReader.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace vesk::platform::thermal {

namespace {

std::optional<long long> readNumber(const std::filesystem::path& file) {
  std::ifstream in(file);
  long long value = 0;
  if (in >> value) return value;
  return std::nullopt;
}

std::optional<std::string> readWord(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string word;
  if (in >> word) return word;
  return std::nullopt;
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
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
    if (entry.path().filename().string().rfind("thermal_zone", 0) != 0) continue;
    hottest = std::max(hottest, zoneState(entry.path()));
  }
  return hottest;
}

}  // namespace vesk::platform::thermal
