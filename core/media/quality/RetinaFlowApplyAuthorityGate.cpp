/*
 * Turns adaptive-fusion decisions into RetinaFlow authorities and derives the encoder plan that
 * such an authority permits. `begin` sets the generations to expect, `accept` then drops stale
 * decisions, settles the mode from request and decision, and collects the reasons for that mode.
 * The sequence of the last accepted decision is the state that orders successive calls.
 * `retinaFlowAppliedPlan` keeps no state and takes the effective mode as an argument, so it can be
 * called without a gate.
 */
#include "core/media/quality/RetinaFlowApplyAuthorityGate.h"

#include <algorithm>

namespace vesk::media {

namespace {

constexpr std::int64_t kMinimumTotalBitrateBps = 100'000;
constexpr std::int64_t kMaximumTotalBitrateBps = 28'000'000;

using Mode = FusionRetinaFlowMode;
using Reason = RetinaFlowApplyAuthorityReason;

// The request is an upper bound on the decided mode: requesting `shadow` when `active` was decided
// gives `shadow`, while requesting `active` passes the decision through, even when it is `off`.
Mode effectiveMode(Mode requested, Mode decided) {
  switch (requested) {
    case Mode::off:
      return Mode::off;
    case Mode::shadow:
      return decided == Mode::off ? Mode::off : Mode::shadow;
    case Mode::active:
      return decided;
  }
  // Reached only by a value outside the enumerators; `off` is the most restrictive answer.
  return Mode::off;
}

// The fallback reasons that explain a RetinaFlow mode; codec, detail and availability reasons
// concern other features and are dropped.
RetinaFlowApplyAuthorityReasons carriedOver(const FusionFallbackReasons& fallbackReasons) {
  RetinaFlowApplyAuthorityReasons reasons;
  for (const auto reason : fallbackReasons) {
    switch (reason) {
      case FusionFallbackReason::stabilizing:
        reasons.insert(Reason::stabilizing);
        break;
      case FusionFallbackReason::invalidTelemetry:
        reasons.insert(Reason::invalidTelemetry);
        break;
      case FusionFallbackReason::connectionRecovery:
        reasons.insert(Reason::connectionRecovery);
        break;
      case FusionFallbackReason::thermalPressure:
        reasons.insert(Reason::thermalPressure);
        break;
      case FusionFallbackReason::networkPressure:
        reasons.insert(Reason::networkPressure);
        break;
      default:
        break;
    }
  }
  return reasons;
}

// The request is judged before the effective mode, so a mode limited by the request is explained
// by the request. `requestedOff` and `healthyGatePassed` stand alone and discard the carried
// reasons; the other outcomes add to them.
RetinaFlowApplyAuthorityReasons reasonsFor(Mode requested, Mode effective, const FusionFallbackReasons& fallback) {
  auto mapped = carriedOver(fallback);
  switch (requested) {
    case Mode::off:
      return {Reason::requestedOff};
    case Mode::shadow:
      mapped.insert(Reason::requestedShadow);
      if (effective == Mode::off) mapped.insert(Reason::featureUnavailable);
      return mapped;
    case Mode::active:
      break;
  }
  switch (effective) {
    case Mode::active:
      return {Reason::healthyGatePassed};
    case Mode::shadow:
      // Keeps the set from being empty when the decision held RetinaFlow at `shadow` without a
      // reason that carries over.
      if (mapped.empty()) mapped.insert(Reason::stabilizing);
      return mapped;
    case Mode::off:
      mapped.insert(Reason::featureUnavailable);
      return mapped;
  }
  return mapped;
}

}  // namespace

void RetinaFlowApplyAuthorityGate::begin(std::uint64_t lifecycleGeneration, std::uint64_t configurationGeneration) {
  expectedLifecycleGeneration_ = lifecycleGeneration;
  expectedConfigurationGeneration_ = configurationGeneration;
  // Sequences start over with each `begin`. Because `accept` needs a strictly greater number,
  // sequence 0 is never accepted.
  lastAcceptedSequence_ = 0;
}

void RetinaFlowApplyAuthorityGate::reset() {
  expectedLifecycleGeneration_.reset();
  expectedConfigurationGeneration_.reset();
  lastAcceptedSequence_ = 0;
}

std::optional<RetinaFlowApplyAuthority> RetinaFlowApplyAuthorityGate::accept(const AdaptiveFusionShadowDecision& decision,
                                                                             FusionRetinaFlowMode requested) {
  // An empty optional differs from every number, so a gate before `begin` or after `reset` rejects
  // here. After sequence 9 is accepted, both a repeated 9 and a late 8 are refused.
  if (expectedLifecycleGeneration_ != decision.lifecycleGeneration ||
      expectedConfigurationGeneration_ != decision.configurationGeneration ||
      decision.sequence <= lastAcceptedSequence_) {
    return std::nullopt;
  }
  // The sequence is used up even when the resulting mode is `off`.
  lastAcceptedSequence_ = decision.sequence;

  const Mode effective = effectiveMode(requested, decision.decision.retinaFlowMode);
  return RetinaFlowApplyAuthority{
      .lifecycleGeneration = decision.lifecycleGeneration,
      .configurationGeneration = decision.configurationGeneration,
      .sequence = decision.sequence,
      .requestedMode = requested,
      .effectiveMode = effective,
      .maximumTotalBitrateBps = std::clamp(decision.decision.maximumTotalBitrateBps, kMinimumTotalBitrateBps,
                                           kMaximumTotalBitrateBps),
      .reasons = reasonsFor(requested, effective, decision.decision.fallbackReasons),
  };
}

std::optional<VideoStreamPlan> retinaFlowAppliedPlan(FusionRetinaFlowMode effectiveMode,
                                                     FusionRetinaFlowMode configuredMode,
                                                     const VideoStreamPlan& baseline,
                                                     const RetinaFlowDecision& decision) {
  if (effectiveMode != Mode::active || configuredMode != Mode::active ||
      baseline.profile != VideoStreamProfile::retina) {
    return std::nullopt;
  }
  // Fields not lowered below keep their baseline values.
  VideoStreamPlan plan = baseline;
  plan.maximumFPS = std::min(decision.maximumFPS, baseline.maximumFPS);
  plan.maximumBitrateBps =
      std::min({decision.baseVideoMaximumBitrateBps, baseline.maximumBitrateBps, kMaximumTotalBitrateBps});
  // The maximum must be settled first, since it caps the other two rates. With a baseline of 2, 15
  // and 20 Mbps (minimum, starting, maximum) and a decision ceiling of 12 Mbps, the plan gets 2,
  // 12 and 12.
  plan.minimumBitrateBps = std::min(baseline.minimumBitrateBps, plan.maximumBitrateBps);
  plan.startingBitrateBps = std::min(baseline.startingBitrateBps, plan.maximumBitrateBps);
  return plan;
}

}  // namespace vesk::media
