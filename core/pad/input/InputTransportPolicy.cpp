/*
 * Decides from readiness flags and probe figures which input path to use, and holds no state
 * between calls. `establishmentDecision` says whether the split channels should be set up,
 * `activationDecision` whether input may move onto them, and `failureDecision` what follows when a
 * path breaks. The checks run in a fixed order and the first that applies supplies the reason, so
 * reordering them changes what callers are told. The health and improvement tests feed activation
 * alone.
 */
#include "core/pad/input/InputTransportPolicy.h"

#include <algorithm>
#include <cmath>

#include "core/pad/input/NamedEnum.h"

namespace vesk::input {
namespace {

constexpr NamedEnumTable<InputTransportExperimentVariant, 4> kVariantNames{
    {"bundled", "splitShadow", "splitActive", "adaptive"}};
constexpr NamedEnumTable<InputTransportPath, 2> kPathNames{{"bundled", "split"}};
// The names follow the enumerator order of `InputTransportPolicyReason`; a new reason needs its
// name at the same position and a larger count.
constexpr NamedEnumTable<InputTransportPolicyReason, 11> kReasonNames{{
    "experimentDisabled",
    "splitCapabilityUnavailable",
    "splitStillConnecting",
    "shadowOnly",
    "insufficientProbeSamples",
    "splitPathUnhealthy",
    "adaptiveImprovementInsufficient",
    "semanticInputInFlight",
    "activePathHealthy",
    "bundledPathUnavailable",
    "splitPathFailed",
}};

using Reason = InputTransportPolicyReason;
using Decision = InputTransportPolicyDecision;
using Variant = InputTransportExperimentVariant;

// Both percentiles finite and 0 ≤ p50 ≤ p95.
bool percentilesAreOrdered(const InputTransportProbeSnapshot& snapshot) {
  return std::isfinite(snapshot.roundTripP50Milliseconds) && std::isfinite(snapshot.roundTripP95Milliseconds) &&
         snapshot.roundTripP50Milliseconds >= 0 &&
         snapshot.roundTripP50Milliseconds <= snapshot.roundTripP95Milliseconds;
}

}  // namespace

std::string_view rawValue(InputTransportExperimentVariant variant) { return kVariantNames.name(variant); }
std::string_view rawValue(InputTransportPath path) { return kPathNames.name(path); }
std::string_view rawValue(InputTransportPolicyReason reason) { return kReasonNames.name(reason); }

std::optional<InputTransportExperimentVariant> inputTransportExperimentVariantFromRaw(std::string_view raw) {
  return kVariantNames.find(raw);
}
std::optional<InputTransportPath> inputTransportPathFromRaw(std::string_view raw) { return kPathNames.find(raw); }
std::optional<InputTransportPolicyReason> inputTransportPolicyReasonFromRaw(std::string_view raw) {
  return kReasonNames.find(raw);
}

void to_json(nlohmann::json& json, InputTransportExperimentVariant variant) { kVariantNames.write(json, variant); }
void from_json(const nlohmann::json& json, InputTransportExperimentVariant& variant) { variant = kVariantNames.read(json); }
void to_json(nlohmann::json& json, InputTransportPath path) { kPathNames.write(json, path); }
void from_json(const nlohmann::json& json, InputTransportPath& path) { path = kPathNames.read(json); }

double InputTransportProbeSnapshot::lossFraction() const {
  // Counting an unprobed path as total loss keeps it from looking perfect, and avoids dividing by
  // zero.
  if (sentCount <= 0) return 1.0;
  // More answers than probes would give a negative loss, so the difference stops at 0.
  const std::int64_t lost = std::max<std::int64_t>(sentCount - receivedCount, 0);
  return static_cast<double>(lost) / static_cast<double>(sentCount);
}

// Decisions of different kinds are never equal. For equal kinds only the payload of that kind
// counts, so a stray `reason` on an `activateSplit` does not matter.
bool operator==(const InputTransportPolicyDecision& a, const InputTransportPolicyDecision& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Decision::Kind::keepBundled:
    case Decision::Kind::waitForSafeActivation:
    case Decision::Kind::terminateSession:
      return a.reason == b.reason;
    case Decision::Kind::establishSplit:
      return a.shadowOnly == b.shadowOnly;
    case Decision::Kind::activateSplit:
    case Decision::Kind::fallBackToBundled:
      return a.transportEpoch == b.transportEpoch && a.requiresAllInputsUp == b.requiresAllInputsUp;
  }
  return true;
}

bool InputTransportPolicy::isHealthy(const InputTransportProbeSnapshot& snapshot) {
  // The received count is checked separately because `lossFraction` reports 0 when it exceeds the
  // sent count. The loss limit is inclusive: 1 lost of 50 is 0.02 and passes, while 1 lost of 30
  // is about 0.033 and fails.
  return snapshot.sentCount >= kMinimumProbeSamples && snapshot.sentCount >= snapshot.receivedCount &&
         percentilesAreOrdered(snapshot) && snapshot.lossFraction() <= kMaximumLossFraction &&
         snapshot.roundTripP50Milliseconds <= kMaximumRoundTripP50Milliseconds &&
         snapshot.roundTripP95Milliseconds <= kMaximumRoundTripP95Milliseconds;
}

bool InputTransportPolicy::adaptiveImprovementIsSufficient(const InputTransportProbeSnapshot& bundled,
                                                           const InputTransportProbeSnapshot& split) {
  if (!isHealthy(split) || split.sentCount < kMinimumAdaptiveProbeSamples) return false;
  // The bundled path need not be healthy, only measured well enough to compare. Its p95 must be
  // above 0 because it is the divisor below.
  if (bundled.sentCount < kMinimumAdaptiveProbeSamples || !percentilesAreOrdered(bundled) ||
      !(bundled.roundTripP95Milliseconds > 0)) {
    return false;
  }
  // Both thresholds must hold. From 100 ms to 78 ms gains 22 ms but only 22 percent, and from 60
  // ms to 42 ms gains 30 percent but only 18 ms; both are refused. From 100 ms to 75 ms passes.
  const double gain = bundled.roundTripP95Milliseconds - split.roundTripP95Milliseconds;
  return gain >= kMinimumAdaptiveImprovementMilliseconds &&
         gain / bundled.roundTripP95Milliseconds >= kMinimumAdaptiveImprovementFraction;
}

Decision InputTransportPolicy::establishmentDecision(Variant variant, const InputTransportReadiness& readiness) {
  // The bundled path comes first because every other outcome here relies on it, even for variants
  // that want the split one.
  if (!readiness.bundledReady) return Decision::terminateSession(Reason::bundledPathUnavailable);
  if (variant == Variant::bundled) return Decision::keepBundled(Reason::experimentDisabled);
  if (!readiness.splitSupported()) return Decision::keepBundled(Reason::splitCapabilityUnavailable);
  if (!readiness.splitReady()) return Decision::establishSplit(variant == Variant::splitShadow);
  if (variant == Variant::splitShadow) return Decision::keepBundled(Reason::shadowOnly);
  // Even `splitActive` and `adaptive` stay bundled here once the channels are up; moving input is
  // left to `activationDecision`.
  return Decision::keepBundled(Reason::activePathHealthy);
}

Decision InputTransportPolicy::activationDecision(Variant variant, const InputTransportReadiness& readiness,
                                                  const std::optional<InputTransportProbeSnapshot>& bundled,
                                                  const std::optional<InputTransportProbeSnapshot>& split,
                                                  std::uint64_t activationEpoch) {
  if (!readiness.bundledReady) return Decision::terminateSession(Reason::bundledPathUnavailable);
  if (variant == Variant::bundled) return Decision::keepBundled(Reason::experimentDisabled);
  if (!readiness.splitSupported()) return Decision::keepBundled(Reason::splitCapabilityUnavailable);
  // In this state `establishmentDecision` asks for the channels; here it only holds input back.
  if (!readiness.splitReady()) return Decision::keepBundled(Reason::splitStillConnecting);
  if (variant == Variant::splitShadow) return Decision::keepBundled(Reason::shadowOnly);
  // Too few probes, or no answer at all, means waiting rather than a verdict. With 30 sent and 0
  // answered the result is a wait; with 1 answered the loss is known to be too high and the path
  // counts as unhealthy.
  if (!split || split->sentCount < kMinimumProbeSamples || split->receivedCount < 1) {
    return Decision::waitForSafeActivation(Reason::insufficientProbeSamples);
  }
  if (!isHealthy(*split)) return Decision::keepBundled(Reason::splitPathUnhealthy);
  if (variant == Variant::adaptive) {
    // A split path with 30 to 59 probes can be healthy enough for `splitActive`, yet `adaptive`
    // still waits until both paths reach 60.
    if (!bundled || split->sentCount < kMinimumAdaptiveProbeSamples ||
        bundled->sentCount < kMinimumAdaptiveProbeSamples) {
      return Decision::waitForSafeActivation(Reason::insufficientProbeSamples);
    }
    if (!adaptiveImprovementIsSufficient(*bundled, *split)) {
      return Decision::keepBundled(Reason::adaptiveImprovementInsufficient);
    }
  }
  // Switching with semantic input in flight, or with no epoch to tag the switch, could lose or
  // reorder a key; the caller waits and asks again.
  if (!readiness.semanticInputIsQuiescent || activationEpoch == 0) {
    return Decision::waitForSafeActivation(Reason::semanticInputInFlight);
  }
  // Every activation asks for all inputs up, so that nothing stays held across the switch.
  return Decision::activateSplit(activationEpoch, true);
}

Decision InputTransportPolicy::failureDecision(InputTransportPath failedPath, const InputTransportReadiness& readiness,
                                               std::uint64_t transportEpoch) {
  if (failedPath == InputTransportPath::split && readiness.bundledReady) {
    // Epoch 0 stands for none, so a fallback without an epoch is tagged 1 instead of being put off
    // as an activation would be.
    return Decision::fallBackToBundled(transportEpoch == 0 ? 1 : transportEpoch, true);
  }
  // Reached when the bundled path failed, even if the split one is ready, or when the split path
  // failed with no bundled path to return to.
  return Decision::terminateSession(Reason::bundledPathUnavailable);
}

InputTransportExperimentVariant InputTransportExperimentAssigner::variant(std::int64_t bucket,
                                                                          std::int64_t splitActivePerMille,
                                                                          std::int64_t splitShadowPerMille) {
  bucket = std::clamp<std::int64_t>(bucket, 0, 999);
  // Shares above 1000 end here, which also keeps `1000 - active` below from going negative.
  if (splitActivePerMille > 1000) return Variant::splitActive;
  const std::int64_t active = std::max<std::int64_t>(splitActivePerMille, 0);
  const std::int64_t shadow = std::max<std::int64_t>(splitShadowPerMille, 0);
  if (bucket < active) return Variant::splitActive;
  // The active share takes the lowest buckets and shadow the ones after it, cut to what is left.
  // Shares 100 and 200 give buckets 0 to 99 active, 100 to 299 shadow and the rest bundled; with
  // 700 and 500, shadow gets just 700 to 999. Taking the minimum first also keeps a huge shadow
  // share from overflowing the sum.
  if (bucket < active + std::min<std::int64_t>(1000 - active, shadow)) return Variant::splitShadow;
  return Variant::bundled;
}

}  // namespace vesk::input
