/*
 * Measures the resident memory and CPU load of the running process. A reader function delivers raw
 * figures, by default `readOwnProcess`, and `sample` turns the growth of CPU time between two
 * calls into a percentage. The earlier CPU time and clock value are kept as a pair and replaced
 * together, so a result depends on the calls before it.
 */
#include "Vesk_Desktop_Host/qualification/RecoverySoakProcessMetricsSampler.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

namespace vesk::qualification {

RecoverySoakProcessReading readOwnProcess() {
  RecoverySoakProcessReading reading;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t sizePages = 0;
  std::uint64_t residentPages = 0;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (statm >> sizePages >> residentPages && pageSize > 0) {
    reading.residentMemoryBytes = residentPages * static_cast<std::uint64_t>(pageSize);
  }
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) {
    auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1'000'000.0;
    };
    reading.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  return reading;
}

std::optional<RecoverySoakProcessMetricsSampler::Figures> RecoverySoakProcessMetricsSampler::sample(
    std::uint64_t monotonicMicros) {
  if (monotonicMicros == 0) return std::nullopt;
  const RecoverySoakProcessReading reading = reader_();
  // Returns before the stored pair is touched, so the next good reading is compared over the
  // longer interval.
  if (!reading.residentMemoryBytes || *reading.residentMemoryBytes == 0 || !reading.cpuSeconds) return std::nullopt;
  const double cpu = *reading.cpuSeconds;
  if (!previousCPUSeconds_ || !previousMonotonicMicros_ || monotonicMicros <= *previousMonotonicMicros_ ||
      cpu < *previousCPUSeconds_) {
    previousCPUSeconds_ = cpu;
    previousMonotonicMicros_ = monotonicMicros;
    return std::nullopt;
  }
  const double elapsedSeconds = static_cast<double>(monotonicMicros - *previousMonotonicMicros_) / 1'000'000.0;
  // 100 percent is one core fully busy: 2.0 s to 2.5 s of CPU over 1,000,000 microseconds gives
  // 50.
  const double percent = (cpu - *previousCPUSeconds_) / elapsedSeconds * 100.0;
  previousCPUSeconds_ = cpu;
  previousMonotonicMicros_ = monotonicMicros;
  // The baseline has already moved on, so one implausible figure does not distort the next.
  if (!std::isfinite(percent) || percent < 0 || percent > 800) return std::nullopt;
  return Figures{*reading.residentMemoryBytes, percent};
}

}  // namespace vesk::qualification
