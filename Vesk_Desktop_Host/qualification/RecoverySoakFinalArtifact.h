#pragma once

#include <cstdint>
#include <map>

#include "core/qualification/RecoverySoakGateEvaluation.h"
#include "core/qualification/RecoverySoakSnapshot.h"
#include "core/qualification/RecoverySoakVocabulary.h"

namespace vesk::qualification {

// Why a statistics callback produced no sample yet; no mark against the run.
enum class RecoverySoakStatsDeferralReason : std::uint8_t {
  baselineRequired,
  incompleteSample,
  routeUnknown,
  runtimeConditionIncomplete,
  staleReportTimestamp,
  counterReset,
  mediaNotUsable,
};

// Why the recorder refused a callback.
enum class RecoverySoakSessionRejectionReason : std::uint8_t {
  staleGeneration,
  routeMismatch,
  runtimeConditionMismatch,
  invalidRuntimeSample,
  nonMonotonicCallback,
  alreadyFinalized,
  sequenceExhausted,
};

template <>
struct RecoverySoakRawValues<RecoverySoakStatsDeferralReason> {
  static constexpr auto names = std::to_array<std::string_view>(
      {"baselineRequired", "incompleteSample", "routeUnknown", "runtimeConditionIncomplete", "staleReportTimestamp",
       "counterReset", "mediaNotUsable"});
};

template <>
struct RecoverySoakRawValues<RecoverySoakSessionRejectionReason> {
  static constexpr auto names = std::to_array<std::string_view>(
      {"staleGeneration", "routeMismatch", "runtimeConditionMismatch", "invalidRuntimeSample", "nonMonotonicCallback",
       "alreadyFinalized", "sequenceExhausted"});
};

// How clean a run's recording was: the recorder's counters at the time of the copy.
struct RecoverySoakSessionIntegrationSummary {
  std::uint64_t acceptedObservationCount = 0;
  std::uint64_t deferredStatsCount = 0;
  std::uint64_t rejectedCallbackCount = 0;
  std::uint64_t accumulatorRejectionCount = 0;
  std::map<RecoverySoakStatsDeferralReason, std::uint64_t> deferralCounts;
  std::map<RecoverySoakSessionRejectionReason, std::uint64_t> rejectionCounts;
  bool finalizedByStop = false;

  // Deferrals do not count against a run; rejections do.
  bool validForGate() const { return rejectedCallbackCount == 0 && accumulatorRejectionCount == 0; }
  bool operator==(const RecoverySoakSessionIntegrationSummary&) const = default;
};

// What a finished run leaves behind: its snapshot, the gate verdict on it and how clean the
// recording was. Written once per run and endpoint by RecoverySoakJSONArtifactWriter.
struct RecoverySoakFinalArtifact {
  RecoverySoakSnapshot snapshot;
  RecoverySoakGateEvaluation gateEvaluation;
  RecoverySoakSessionIntegrationSummary integration;

  bool operator==(const RecoverySoakFinalArtifact&) const = default;
};

}  // namespace vesk::qualification
