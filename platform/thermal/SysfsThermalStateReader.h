#pragma once

#include <filesystem>

#include "platform/thermal/ThermalStateReader.h"

namespace vesk::platform::thermal {

// The thermal state from the kernel's thermal zones (/sys/class/thermal/thermal_zone*): each
// zone's temperature against its own trip points, the hottest verdict of all zones. Reaching a
// "passive" trip (the kernel starts cooling by throttling) is fair, a "hot" trip serious and a
// "critical" trip critical. A machine without thermal zones, or whose zones cannot be read,
// reports nominal: nothing says it is under thermal pressure.
class SysfsThermalStateReader final : public ThermalStateReader {
 public:
  explicit SysfsThermalStateReader(std::filesystem::path root = "/sys/class/thermal") : root_(std::move(root)) {}
  ThermalState current() const override;

 private:
  std::filesystem::path root_;
};

}  // namespace vesk::platform::thermal
