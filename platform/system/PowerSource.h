#pragma once

#include <filesystem>
#include <optional>

namespace vesk::platform::system {

// Whether the computer runs on its battery, read from the kernel's power-supply class: false as
// soon as an external supply (mains, USB) reports itself online; true when none does and a
// battery reports "Discharging"; false when a battery reports anything else with no external
// supply online (full or idle on a dock that does not report). None when the directory is
// missing or lists no supply that says any of this (a desktop computer without batteries
// often has no entries at all). `root` is /sys/class/power_supply outside tests. Any thread.
std::optional<bool> isUsingBatteryPower(const std::filesystem::path& root = "/sys/class/power_supply");

}  // namespace vesk::platform::system
