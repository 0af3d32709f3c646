#pragma once

// Inputs shared by the host's recovery-soak tests: statistics that match the default test
// manifest's condition, fed on a virtual callback clock.

#include <cstdint>

#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionRecorder.h"
#include "core/qualification/tests/SoakTestSupport.h"

namespace vesk::qualification::testing {

inline RecoverySoakObservedRuntimeCondition observedOf(const RecoverySoakCondition& c) {
  return RecoverySoakObservedRuntimeCondition{c.profile(), c.frameWidth(), c.frameHeight(), c.codec(), false,
                                              c.configurationGeneration(), c.featureFlags(), c.thermalState()};
}

// A statistics callback at `timestampMicros` with `presented` frames so far.
inline RecoverySoakWebRTCStatsInput statsInput(const RecoverySoakRunManifest& manifest, std::uint64_t timestampMicros,
                                               std::uint64_t presented) {
  RecoverySoakWebRTCStatsInput input;
  input.reportTimestampMicros = timestampMicros;
  input.observedRoute = static_cast<RecoverySoakObservedRoute>(manifest.condition().route());
  input.observedRuntimeCondition = observedOf(manifest.condition());
  input.framesPerSecond = 60;
  input.cumulativeFramesPresented = presented;
  input.cumulativeFramesDropped = 0;
  input.residentMemoryBytes = 300'000'000;
  input.processCPUPercent = 8;
  return input;
}

}  // namespace vesk::qualification::testing
