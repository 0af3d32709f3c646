#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vesk::qualification {

// The process's own figures at one moment; absent when the system could not say.
struct RecoverySoakProcessReading {
  std::optional<std::uint64_t> residentMemoryBytes;
  // User plus system CPU time of the whole process, seconds.
  std::optional<double> cpuSeconds;
};

// Reads resident memory from /proc/self/statm and CPU time from getrusage(RUSAGE_SELF).
RecoverySoakProcessReading readOwnProcess();

// Memory and CPU figures of this process between two statistics callbacks. The first sample of
// a run, a clock that did not move forward and a CPU time that went backwards give nothing and
// restart the comparison; memory and CPU are always given together.
class RecoverySoakProcessMetricsSampler {
 public:
  using Reader = std::function<RecoverySoakProcessReading()>;
  struct Figures {
    std::uint64_t residentMemoryBytes = 0;
    double processCPUPercent = 0;
  };

  explicit RecoverySoakProcessMetricsSampler(Reader reader = readOwnProcess) : reader_(std::move(reader)) {}

  // `monotonicMicros` is the uptime clock of the callback.
  std::optional<Figures> sample(std::uint64_t monotonicMicros);

 private:
  Reader reader_;
  std::optional<double> previousCPUSeconds_;
  std::optional<std::uint64_t> previousMonotonicMicros_;
};

}  // namespace vesk::qualification
