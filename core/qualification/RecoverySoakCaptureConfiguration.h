#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qualification/RecoverySoakErrors.h"
#include "core/runtime/Result.h"

namespace vesk::qualification {

// Tunes the accumulator. Invariants: the memory warm-up is at most two hours, and 1 to 4,096
// recovery durations of each kind are retained for percentiles.
class RecoverySoakCaptureConfiguration {
 public:
  static constexpr std::uint64_t kMaximumMemoryWarmupMicros = 7'200'000'000;
  static constexpr std::ptrdiff_t kMaximumRetainedRecoveryDurations = 4'096;

  // Fails with `invalidCaptureConfiguration` outside the ranges above.
  static runtime::Result<RecoverySoakCaptureConfiguration, RecoverySoakPolicyError> make(
      std::uint64_t memoryWarmupMicros, std::ptrdiff_t maximumRetainedRecoveryDurations);

  // Five minutes of warm-up and 1,024 retained durations.
  static RecoverySoakCaptureConfiguration defaultConfiguration() { return {300'000'000, 1'024}; }

  // Memory samples taken earlier than this after the run's first accepted observation are left
  // out of the memory trend, so start-up allocations do not read as a leak.
  std::uint64_t memoryWarmupMicros() const { return memoryWarmupMicros_; }
  // How many reconnect durations and how many failed-recovery durations are kept for percentiles.
  std::ptrdiff_t maximumRetainedRecoveryDurations() const { return maximumRetainedRecoveryDurations_; }

  bool operator==(const RecoverySoakCaptureConfiguration&) const = default;

 private:
  RecoverySoakCaptureConfiguration(std::uint64_t memoryWarmupMicros, std::ptrdiff_t maximumRetainedRecoveryDurations)
      : memoryWarmupMicros_(memoryWarmupMicros), maximumRetainedRecoveryDurations_(maximumRetainedRecoveryDurations) {}

  std::uint64_t memoryWarmupMicros_;
  std::ptrdiff_t maximumRetainedRecoveryDurations_;
};

inline runtime::Result<RecoverySoakCaptureConfiguration, RecoverySoakPolicyError>
RecoverySoakCaptureConfiguration::make(std::uint64_t memoryWarmupMicros,
                                       std::ptrdiff_t maximumRetainedRecoveryDurations) {
  if (memoryWarmupMicros > kMaximumMemoryWarmupMicros || maximumRetainedRecoveryDurations < 1 ||
      maximumRetainedRecoveryDurations > kMaximumRetainedRecoveryDurations) {
    return runtime::fail(RecoverySoakPolicyError::invalidCaptureConfiguration);
  }
  return RecoverySoakCaptureConfiguration(memoryWarmupMicros, maximumRetainedRecoveryDurations);
}

}  // namespace vesk::qualification
