#pragma once

#include <cstdint>

#include "core/input/RemoteScrollSample.h"

namespace vesk::input {

// How the tablet's fast lane treats scroll samples by phase.
namespace ControlFastLanePolicy {

// Bounds that the tablet application keeps with its fast lane; no rule here reads them.
inline constexpr std::int64_t kFirstLimit = 96;
inline constexpr std::int64_t kSecondLimit = 256;
inline constexpr std::int64_t kThirdLimit = 1'000'000;

// The sample ends its gesture or momentum: `ended`, `cancelled`, `momentumEnded`.
bool isTerminal(const RemoteScrollSample& sample);
// A newer sample may replace it while it waits: `changed`, `momentumChanged`.
bool isCoalescible(const RemoteScrollSample& sample);
// A sample that must reach the host: every phase change, and every eighth sample (by
// `sampleID`, 0 included) of the running phases.
bool isCheckpoint(const RemoteScrollSample& sample);

}  // namespace ControlFastLanePolicy

}  // namespace vesk::input
