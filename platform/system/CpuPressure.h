#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vesk::platform::system {

// How long, in all, runnable work on this computer has waited for a CPU: the "some" total of the
// kernel's CPU pressure file, in microseconds since the kernel started counting. Two readings a
// second apart give the share of that second in which something that could run had to wait. None
// where the kernel keeps no such figure (built without pressure accounting, or the file unreadable
// or malformed). Reads at most a few hundred bytes of a procfs file; any thread.
std::optional<std::uint64_t> cpuWaitMicros(const std::filesystem::path& file = "/proc/pressure/cpu");

}  // namespace vesk::platform::system
