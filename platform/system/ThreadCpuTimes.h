#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vesk::platform::system {

// How long, in all, this process's threads have run on a CPU and waited on a run queue for one, in
// microseconds since each thread started: the first two fields of each thread's schedstat file
// under `taskDirectory`. Two readings a few seconds apart tell how long the process's own work
// waited for a CPU against how long it ran, which other programs' load changes only where it takes
// CPUs the process wanted. A thread that ended between two readings takes its times with it.
// None where no thread's times could be read (a kernel without scheduler statistics) or a file is
// malformed. Reads at most `kMostThreadsRead` threads, a hundred bytes of procfs each; any thread.
struct ThreadCpuTimes {
  std::uint64_t ranMicros = 0;
  std::uint64_t waitedMicros = 0;
  friend bool operator==(const ThreadCpuTimes&, const ThreadCpuTimes&) = default;
};
inline constexpr std::size_t kMostThreadsRead = 512;
std::optional<ThreadCpuTimes> threadCpuTimes(const std::filesystem::path& taskDirectory = "/proc/self/task");

}  // namespace vesk::platform::system
