#pragma once

#include <cstdint>
#include <optional>

#include "Vesk_Desktop_Host/qualification/RecoverySoakObservedRuntimeCondition.h"

namespace vesk::qualification {

// One statistics callback as the recorder receives it. The frame counters are running totals:
// the recorder works on the differences between two inputs.
struct RecoverySoakWebRTCStatsInput {
  // Microseconds; 0 means unusable.
  std::uint64_t reportTimestampMicros = 0;
  RecoverySoakObservedRoute observedRoute = RecoverySoakObservedRoute::unknown;
  RecoverySoakObservedRuntimeCondition observedRuntimeCondition;
  std::optional<double> framesPerSecond;
  // Encoded frames on the host, decoded frames on the pad.
  std::optional<std::uint64_t> cumulativeFramesPresented;
  std::optional<std::uint64_t> cumulativeFramesDropped;
  std::optional<double> inputRoundTripMilliseconds;
  std::optional<std::uint64_t> residentMemoryBytes;
  // Percent of one core since the previous sample.
  std::optional<double> processCPUPercent;

  bool operator==(const RecoverySoakWebRTCStatsInput&) const = default;
};

}  // namespace vesk::qualification
