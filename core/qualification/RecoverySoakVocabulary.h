#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The shared words of a recovery-soak run. Every enumeration keeps its cases in a fixed order and
// reaches JSON and logs as its raw string, which is the case name except for `c2Active`
// ("c2-active"). A raw string that names no case never decodes.
namespace vesk::qualification {

// Which side recorded the run.
enum class RecoverySoakEndpoint : std::uint8_t { host, pad };

// Operating system of the recording device.
enum class RecoverySoakPlatform : std::uint8_t { macOS, iPadOS };

// The media route a run is pinned to: direct, TURN relay over UDP, TURN relay over TLS.
enum class RecoverySoakRoute : std::uint8_t { p2p, turnUDP, turnTLS };

// An undisturbed session, or one of three disruptions that force recoveries.
enum class RecoverySoakScenario : std::uint8_t { steady, foregroundRecovery, networkTransition, udpBlocked };

enum class RecoverySoakVideoProfile : std::uint8_t { stock1080p, retina1920, retinaNative };

// The H.264 encoder: the WebRTC stack's stock encoder or the custom hardware encoder.
enum class RecoverySoakCodec : std::uint8_t { stockWebRTCH264, customVideoToolboxH264 };

enum class RecoverySoakRetinaFlowMode : std::uint8_t { off, shadow, active };

enum class RecoverySoakThermalState : std::uint8_t { nominal, fair, serious, critical };

// The gate a run is meant for: a two-hour or eight-hour steady soak, or a recovery campaign.
enum class RecoverySoakGateTier : std::uint8_t { twoHours, eightHours, recoveryCampaign };

// Which build configuration a run qualifies; `baseline` and `c2Active` pin the run's condition.
enum class RecoverySoakCandidate : std::uint8_t { unspecified, baseline, c2Active };

// How a run ended; `inProgress` until the accumulator is finalized.
enum class RecoverySoakTermination : std::uint8_t { inProgress, clean, crashed, conditionChanged };

// Why the accumulator refused an observation.
enum class RecoverySoakRejectionReason : std::uint8_t {
  manifestMismatch,
  staleSequence,
  nonMonotonicTimestamp,
  invalidSample,
  invalidStateTransition,
  alreadyFinalized,
};

enum class RecoverySoakGateStatus : std::uint8_t { passed, failed, insufficientEvidence };

// Steady runs are held to performance limits; disruption runs to recovery limits.
enum class RecoverySoakGateKind : std::uint8_t { steadySoak, recoveryCampaign };

// Everything the gate evaluator can hold against a run. Some are decisive on their own; the others
// only show that evidence is missing (see RecoverySoakGateEvaluator).
enum class RecoverySoakGateFailure : std::uint8_t {
  notCleanlyFinalized,
  duplicateOrMissingFinalization,
  conditionChanged,
  contractViolation,
  arithmeticOrRetentionOverflow,
  insufficientConnectedDuration,
  insufficientEligibleCoverage,
  missingPerformanceGapEvidence,
  excessivePerformanceSampleGap,
  insufficientPerformanceSamples,
  insufficientInputRoundTripSamples,
  framesPerSecondUnavailable,
  framesPerSecondBelowThreshold,
  frameDropFractionUnavailable,
  frameDropFractionAtOrAboveThreshold,
  frameTimingVariationP95Unavailable,
  frameTimingVariationP95AboveThreshold,
  padInputRoundTripP95Unavailable,
  padInputRoundTripP95AboveThreshold,
  hostCPUP95Unavailable,
  hostCPUP95AboveThreshold,
  insufficientConnectionAttempts,
  connectionSuccessBelowThreshold,
  insufficientSuccessfulRecoveries,
  missingScenarioEvidence,
  reconnectP95Unavailable,
  reconnectP95AboveThreshold,
  crashDetected,
  insufficientMemorySamples,
  memoryPeakGrowthAboveThreshold,
  memorySlopeUnavailable,
  memorySlopeAboveThreshold,
};

enum class RecoverySoakSuiteScope : std::uint8_t { custom, f2Qualification, f2Acceptance };

enum class RecoverySoakAcceptanceStage : std::uint8_t { qualificationTwoHours, acceptanceEightHours };

// Raw strings of each enumeration, indexed by the case's position.
template <class E>
struct RecoverySoakRawValues;

#define VESK_SOAK_RAW_VALUES(Type, ...)                                                  \
  template <>                                                                            \
  struct RecoverySoakRawValues<Type> {                                                   \
    static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__});        \
  }

VESK_SOAK_RAW_VALUES(RecoverySoakEndpoint, "host", "pad");
VESK_SOAK_RAW_VALUES(RecoverySoakPlatform, "macOS", "iPadOS");
VESK_SOAK_RAW_VALUES(RecoverySoakRoute, "p2p", "turnUDP", "turnTLS");
VESK_SOAK_RAW_VALUES(RecoverySoakScenario, "steady", "foregroundRecovery", "networkTransition", "udpBlocked");
VESK_SOAK_RAW_VALUES(RecoverySoakVideoProfile, "stock1080p", "retina1920", "retinaNative");
VESK_SOAK_RAW_VALUES(RecoverySoakCodec, "stockWebRTCH264", "customVideoToolboxH264");
VESK_SOAK_RAW_VALUES(RecoverySoakRetinaFlowMode, "off", "shadow", "active");
VESK_SOAK_RAW_VALUES(RecoverySoakThermalState, "nominal", "fair", "serious", "critical");
VESK_SOAK_RAW_VALUES(RecoverySoakGateTier, "twoHours", "eightHours", "recoveryCampaign");
VESK_SOAK_RAW_VALUES(RecoverySoakCandidate, "unspecified", "baseline", "c2-active");
VESK_SOAK_RAW_VALUES(RecoverySoakTermination, "inProgress", "clean", "crashed", "conditionChanged");
VESK_SOAK_RAW_VALUES(RecoverySoakRejectionReason, "manifestMismatch", "staleSequence", "nonMonotonicTimestamp",
                     "invalidSample", "invalidStateTransition", "alreadyFinalized");
VESK_SOAK_RAW_VALUES(RecoverySoakGateStatus, "passed", "failed", "insufficientEvidence");
VESK_SOAK_RAW_VALUES(RecoverySoakGateKind, "steadySoak", "recoveryCampaign");
VESK_SOAK_RAW_VALUES(RecoverySoakGateFailure, "notCleanlyFinalized", "duplicateOrMissingFinalization",
                     "conditionChanged", "contractViolation", "arithmeticOrRetentionOverflow",
                     "insufficientConnectedDuration", "insufficientEligibleCoverage",
                     "missingPerformanceGapEvidence", "excessivePerformanceSampleGap",
                     "insufficientPerformanceSamples", "insufficientInputRoundTripSamples",
                     "framesPerSecondUnavailable", "framesPerSecondBelowThreshold", "frameDropFractionUnavailable",
                     "frameDropFractionAtOrAboveThreshold", "frameTimingVariationP95Unavailable",
                     "frameTimingVariationP95AboveThreshold", "padInputRoundTripP95Unavailable",
                     "padInputRoundTripP95AboveThreshold", "hostCPUP95Unavailable", "hostCPUP95AboveThreshold",
                     "insufficientConnectionAttempts", "connectionSuccessBelowThreshold",
                     "insufficientSuccessfulRecoveries", "missingScenarioEvidence", "reconnectP95Unavailable",
                     "reconnectP95AboveThreshold", "crashDetected", "insufficientMemorySamples",
                     "memoryPeakGrowthAboveThreshold", "memorySlopeUnavailable", "memorySlopeAboveThreshold");
VESK_SOAK_RAW_VALUES(RecoverySoakSuiteScope, "custom", "f2Qualification", "f2Acceptance");
VESK_SOAK_RAW_VALUES(RecoverySoakAcceptanceStage, "qualificationTwoHours", "acceptanceEightHours");

#undef VESK_SOAK_RAW_VALUES

// The raw string of `value`, as written to JSON and logs.
template <class E>
constexpr std::string_view rawValue(E value) {
  return RecoverySoakRawValues<E>::names[static_cast<std::size_t>(value)];
}

// The case whose raw string is exactly `raw`; none for any other text (matching is case-sensitive).
template <class E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
  const auto& names = RecoverySoakRawValues<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == raw) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Number of cases of an enumeration.
template <class E>
inline constexpr std::size_t kRecoverySoakCaseCount = RecoverySoakRawValues<E>::names.size();

static_assert(kRecoverySoakCaseCount<RecoverySoakGateFailure> == 32);
static_assert(rawValue(RecoverySoakGateFailure::memorySlopeAboveThreshold) == "memorySlopeAboveThreshold");
static_assert(rawValue(RecoverySoakRejectionReason::alreadyFinalized) == "alreadyFinalized");

}  // namespace vesk::qualification
