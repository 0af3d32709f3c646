#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vesk::input {

// The four arms of the input-transport experiment: everything on one bundled channel, the split
// path (a fast and a reliable channel) in shadow or in use, or split only when it is clearly
// better. Raw values are the case names.
enum class InputTransportExperimentVariant { bundled, splitShadow, splitActive, adaptive };
enum class InputTransportPath { bundled, split };

enum class InputTransportPolicyReason {
  experimentDisabled,
  splitCapabilityUnavailable,
  splitStillConnecting,
  shadowOnly,
  insufficientProbeSamples,
  splitPathUnhealthy,
  adaptiveImprovementInsufficient,
  semanticInputInFlight,
  activePathHealthy,
  bundledPathUnavailable,
  splitPathFailed,  // produced by callers only
};

inline constexpr std::array<InputTransportExperimentVariant, 4> kAllInputTransportExperimentVariants = {
    InputTransportExperimentVariant::bundled, InputTransportExperimentVariant::splitShadow,
    InputTransportExperimentVariant::splitActive, InputTransportExperimentVariant::adaptive};

std::string_view rawValue(InputTransportExperimentVariant variant);
std::string_view rawValue(InputTransportPath path);
std::string_view rawValue(InputTransportPolicyReason reason);
std::optional<InputTransportExperimentVariant> inputTransportExperimentVariantFromRaw(std::string_view raw);
std::optional<InputTransportPath> inputTransportPathFromRaw(std::string_view raw);
std::optional<InputTransportPolicyReason> inputTransportPolicyReasonFromRaw(std::string_view raw);

// JSON coding as the raw value; any other value throws nlohmann::json::type_error.
void to_json(nlohmann::json& json, InputTransportExperimentVariant variant);
void from_json(const nlohmann::json& json, InputTransportExperimentVariant& variant);
void to_json(nlohmann::json& json, InputTransportPath path);
void from_json(const nlohmann::json& json, InputTransportPath& path);

struct InputTransportReadiness {
  bool localSupportsSplit = false;
  bool remoteSupportsSplit = false;
  bool bundledReady = false;
  bool splitFastReady = false;
  bool splitReliableReady = false;
  bool semanticInputIsQuiescent = false;

  bool splitSupported() const { return localSupportsSplit && remoteSupportsSplit; }
  bool splitReady() const { return splitFastReady && splitReliableReady; }

  friend bool operator==(const InputTransportReadiness&, const InputTransportReadiness&) = default;
};

// Probes sent and answered on one path, and their round-trip percentiles.
struct InputTransportProbeSnapshot {
  std::int64_t sentCount = 0;
  std::int64_t receivedCount = 0;
  double roundTripP50Milliseconds = 0;
  double roundTripP95Milliseconds = 0;

  // 1 when nothing was sent; otherwise the unanswered share (never negative).
  double lossFraction() const;

  friend bool operator==(const InputTransportProbeSnapshot&, const InputTransportProbeSnapshot&) = default;
};

struct InputTransportPolicyDecision {
  enum class Kind { keepBundled, establishSplit, waitForSafeActivation, activateSplit, fallBackToBundled, terminateSession };

  Kind kind = Kind::keepBundled;
  InputTransportPolicyReason reason = InputTransportPolicyReason::experimentDisabled;  // keep, wait, terminate
  bool shadowOnly = false;                                                             // establishSplit
  std::uint64_t transportEpoch = 0;                                                    // activate, fall back
  bool requiresAllInputsUp = false;                                                    // activate, fall back

  static InputTransportPolicyDecision keepBundled(InputTransportPolicyReason reason) { return {Kind::keepBundled, reason}; }
  static InputTransportPolicyDecision establishSplit(bool shadowOnly) {
    return {Kind::establishSplit, InputTransportPolicyReason::experimentDisabled, shadowOnly};
  }
  static InputTransportPolicyDecision waitForSafeActivation(InputTransportPolicyReason reason) {
    return {Kind::waitForSafeActivation, reason};
  }
  static InputTransportPolicyDecision activateSplit(std::uint64_t epoch, bool requiresAllInputsUp) {
    return {Kind::activateSplit, InputTransportPolicyReason::experimentDisabled, false, epoch, requiresAllInputsUp};
  }
  static InputTransportPolicyDecision fallBackToBundled(std::uint64_t epoch, bool requiresAllInputsUp) {
    return {Kind::fallBackToBundled, InputTransportPolicyReason::experimentDisabled, false, epoch, requiresAllInputsUp};
  }
  static InputTransportPolicyDecision terminateSession(InputTransportPolicyReason reason) {
    return {Kind::terminateSession, reason};
  }

  // The same case with equal payloads; fields a case does not carry are not compared.
  friend bool operator==(const InputTransportPolicyDecision& a, const InputTransportPolicyDecision& b);
};

// When the tablet sets up, uses and abandons the split input transport. Pure functions: the
// caller measures the paths, keeps the epochs and carries the decisions out.
namespace InputTransportPolicy {

inline constexpr std::int64_t kMinimumProbeSamples = 30;
inline constexpr double kMaximumLossFraction = 0.02;
inline constexpr double kMaximumRoundTripP50Milliseconds = 150;
inline constexpr double kMaximumRoundTripP95Milliseconds = 250;
inline constexpr std::int64_t kMinimumAdaptiveProbeSamples = 60;
inline constexpr double kMinimumAdaptiveImprovementMilliseconds = 20;
inline constexpr double kMinimumAdaptiveImprovementFraction = 0.25;

bool isHealthy(const InputTransportProbeSnapshot& snapshot);
// The split path is healthy and both paths have enough probes, and the split p95 beats the
// bundled one by at least 20 ms and by at least a quarter.
bool adaptiveImprovementIsSufficient(const InputTransportProbeSnapshot& bundled,
                                     const InputTransportProbeSnapshot& split);

// Whether to set up the split channels at all.
InputTransportPolicyDecision establishmentDecision(InputTransportExperimentVariant variant,
                                                   const InputTransportReadiness& readiness);
// Whether to move input onto the split path now. `activationEpoch` 0 means the caller has none.
InputTransportPolicyDecision activationDecision(InputTransportExperimentVariant variant,
                                                const InputTransportReadiness& readiness,
                                                const std::optional<InputTransportProbeSnapshot>& bundled,
                                                const std::optional<InputTransportProbeSnapshot>& split,
                                                std::uint64_t activationEpoch);
// What to do once `failedPath` has failed.
InputTransportPolicyDecision failureDecision(InputTransportPath failedPath, const InputTransportReadiness& readiness,
                                             std::uint64_t transportEpoch);

}  // namespace InputTransportPolicy

namespace InputTransportExperimentAssigner {

// The arm of a device in bucket 0...999 (values outside are clamped), given the per-mille
// shares of `splitActive` and `splitShadow`. Never `adaptive`.
InputTransportExperimentVariant variant(std::int64_t bucket, std::int64_t splitActivePerMille,
                                        std::int64_t splitShadowPerMille);

}  // namespace InputTransportExperimentAssigner

}  // namespace vesk::input
