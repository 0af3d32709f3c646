#include "platform/system/PowerSource.h"

#include <fstream>
#include <string>
#include <system_error>

namespace vesk::platform::system {
namespace {

// The first line of a sysfs attribute; empty when it cannot be read.
std::string attribute(const std::filesystem::path& supply, const char* name) {
  std::ifstream file(supply / name);
  std::string line;
  if (file) std::getline(file, line);
  return line;
}

}  // namespace

std::optional<bool> isUsingBatteryPower(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::directory_iterator entries(root, error);
  if (error) return std::nullopt;
  bool sawBattery = false;
  bool discharging = false;
  for (const auto& entry : entries) {
    const std::filesystem::path supply = entry.path();
    const std::string type = attribute(supply, "type");
    if (type == "Battery") {
      // A device's own battery (a mouse, a headset) reports scope "Device" and says nothing
      // about what powers this computer.
      if (attribute(supply, "scope") == "Device") continue;
      const std::string status = attribute(supply, "status");
      if (status.empty()) continue;
      sawBattery = true;
      if (status == "Discharging") discharging = true;
    } else if (type == "Mains" || type.rfind("USB", 0) == 0) {
      if (attribute(supply, "online") == "1") return false;
    }
  }
  if (!sawBattery) return std::nullopt;
  return discharging;
}

}  // namespace vesk::platform::system
