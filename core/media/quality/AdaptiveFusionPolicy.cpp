/*
 * Turns each telemetry sample into a decision about features, codec, video profile and bit rates.
 * `decide` first judges the sample as a whole and updates the constrained state, then settles each
 * feature from its availability, health and waiting time, and last derives the bit rates. State
 * carried between samples consists of the constrained flag, the last timestamp, two runs of mild
 * pressure and one start mark per upgrade, so samples must arrive in time order and each must be
 * passed once. The reason set is filled along the way by the helpers and ends up in the decision.
 */
#include "core/media/quality/AdaptiveFusionPolicy.h"

#include <algorithm>
#include <cmath>

namespace vesk::media {

namespace {

// The loss, round-trip, jitter and send-delay limits are inclusive, so a loss of exactly 0.02 is
// already pressure. The low-estimate limit is exclusive: 8,000,000 bps is not low, 7,999,999 is.
constexpr double kLossPressure = 0.02;
constexpr double kRoundTripPressureMilliseconds = 150;
constexpr double kJitterPressureMilliseconds = 35;
constexpr double kSevereSendDelayMilliseconds = 20;
constexpr double kMildSendDelayMilliseconds = 5;
constexpr std::int64_t kLowEstimateBps = 8'000'000;
constexpr std::int64_t kVideoBitrateWithoutEstimateBps = 8'000'000;
constexpr std::int64_t kConstrainedVideoCeilingBps = 10'000'000;
constexpr std::int64_t kTotalFloorBps = 100'000;

// Rejects NaN and both infinities as well as negative values; a bare `value >= 0` would let
// positive infinity through.
bool isFiniteNonNegative(double value) { return std::isfinite(value) && value >= 0; }

bool absentOrFiniteNonNegative(const std::optional<double>& value) {
  return !value || isFiniteNonNegative(*value);
}

// A figure counts towards pressure only when it is present, finite, not negative and at the limit.
bool reaches(const std::optional<double>& value, double limit) {
  return value && isFiniteNonNegative(*value) && *value >= limit;
}

bool isHot(FusionThermalPressure thermal) {
  return thermal == FusionThermalPressure::serious || thermal == FusionThermalPressure::critical;
}

}  // namespace

// Each presence test stands before the dereference of the same optional, and short-circuiting
// relies on that order.
bool hasValidTelemetry(const AdaptiveFusionSample& sample) {
  return sample.route != FusionRoute::unknown && sample.estimatedAvailableBitrateBps &&
         *sample.estimatedAvailableBitrateBps >= 1 && sample.roundTripTimeMilliseconds &&
         isFiniteNonNegative(*sample.roundTripTimeMilliseconds) && sample.packetLossFraction &&
         isFiniteNonNegative(*sample.packetLossFraction) && *sample.packetLossFraction <= 1 &&
         absentOrFiniteNonNegative(sample.jitterBufferMilliseconds) &&
         absentOrFiniteNonNegative(sample.packetSendDelayMilliseconds);
}

// The finiteness test has to come before the clamp: NaN compares false with both bounds, so
// `std::clamp` would hand it on and the later conversion of the video rate to an integer would be
// undefined.
AdaptiveFusionPolicy::AdaptiveFusionPolicy(FusionFeatures enabledFeatures, FusionFeatures peerFeatures,
                                           FusionFeatures hardwareFeatures, FusionMotionCodec preferredCodec,
                                           FusionRetinaFlowMode requestedRetinaFlowMode,
                                           std::uint64_t healthyUpgradeIntervalMicros,
                                           std::int64_t mildPacketSendDelayConfirmationSamples,
                                           std::int64_t mildAvailableBitrateConfirmationSamples,
                                           double availableBitrateHeadroomShare)
    : enabledFeatures_(enabledFeatures),
      peerFeatures_(peerFeatures),
      hardwareFeatures_(hardwareFeatures),
      preferredCodec_(preferredCodec),
      requestedRetinaFlowMode_(requestedRetinaFlowMode),
      healthyUpgradeIntervalMicros_(healthyUpgradeIntervalMicros),
      availableBitrateHeadroomShare_(std::isfinite(availableBitrateHeadroomShare)
                                         ? std::clamp(availableBitrateHeadroomShare, 0.25, 0.8)
                                         : 0.8),
      mildPacketSendDelayConfirmationSamples_(std::clamp<std::int64_t>(mildPacketSendDelayConfirmationSamples, 1, 3)),
      mildAvailableBitrateConfirmationSamples_(
          std::clamp<std::int64_t>(mildAvailableBitrateConfirmationSamples, 1, 3)) {}

void AdaptiveFusionPolicy::reconfigure(FusionFeatures enabledFeatures, FusionFeatures peerFeatures,
                                       FusionFeatures hardwareFeatures, FusionMotionCodec preferredCodec,
                                       FusionRetinaFlowMode requestedRetinaFlowMode) {
  enabledFeatures_ = enabledFeatures;
  peerFeatures_ = peerFeatures;
  hardwareFeatures_ = hardwareFeatures;
  preferredCodec_ = preferredCodec;
  requestedRetinaFlowMode_ = requestedRetinaFlowMode;
  // Without this, marks aged under the old settings could switch on a newly configured upgrade
  // without its own wait.
  resetState();
}

void AdaptiveFusionPolicy::resetState() {
  healthySinceMicros_.reset();
  // With no previous timestamp, the next sample cannot count as backwards, whatever its clock
  // value.
  lastTimestampMicros_.reset();
  isConstrained_ = true;
  consecutiveMildPacketSendDelayPressureSamples_ = 0;
  consecutiveMildAvailableBitratePressureSamples_ = 0;
  experimentalHealthySinceMicros_.clear();
}

std::int64_t AdaptiveFusionPolicy::detailMaximumBitrate(const AdaptiveFusionSample& sample) {
  const auto estimate = sample.estimatedAvailableBitrateBps;
  if (!estimate || *estimate < 1) return 0;
  // The cast truncates: 10,000,000 bps gives 1,500,000, 20,000,000 gives 3,000,000 and is cut to
  // 2,000,000, and an estimate below 7 bps gives 0, which leaves the detail plane off.
  const auto share = static_cast<std::int64_t>(static_cast<double>(*estimate) * detailBitrateShare);
  return std::min(std::max<std::int64_t>(share, 0), detailMaximumBitrateBps);
}

// Strong signs count at once and clear both runs; mild ones count only after enough consecutive
// samples. With a send-delay confirmation count of 2 and a good estimate, delays of 6, 6 ms give
// false, true, while 6, 4, 6 ms never confirm. Heat or a lost connection does not touch the runs.
// Call it once per sample, since each call advances them.
bool AdaptiveFusionPolicy::networkPressure(const AdaptiveFusionSample& sample, bool validTelemetry) {
  auto& sendDelayRun = consecutiveMildPacketSendDelayPressureSamples_;
  auto& lowEstimateRun = consecutiveMildAvailableBitratePressureSamples_;
  if (!validTelemetry || reaches(sample.packetLossFraction, kLossPressure) ||
      reaches(sample.roundTripTimeMilliseconds, kRoundTripPressureMilliseconds) ||
      reaches(sample.jitterBufferMilliseconds, kJitterPressureMilliseconds)) {
    sendDelayRun = 0;
    lowEstimateRun = 0;
    return true;
  }

  const auto estimate = sample.estimatedAvailableBitrateBps;
  if (!estimate || *estimate >= kLowEstimateBps) {
    lowEstimateRun = 0;
  } else {
    // Capping the run at its confirmation count keeps it from growing without limit, and a
    // confirmed run stays confirmed while low estimates continue.
    lowEstimateRun = std::min(lowEstimateRun + 1, mildAvailableBitrateConfirmationSamples_);
  }
  const bool lowEstimateConfirmed = lowEstimateRun >= mildAvailableBitrateConfirmationSamples_;

  const auto sendDelay = sample.packetSendDelayMilliseconds;
  if (sendDelay && std::isfinite(*sendDelay)) {
    if (*sendDelay >= kSevereSendDelayMilliseconds) {
      sendDelayRun = 0;
      lowEstimateRun = 0;
      return true;
    }
    if (*sendDelay >= kMildSendDelayMilliseconds) {
      sendDelayRun = std::min(sendDelayRun + 1, mildPacketSendDelayConfirmationSamples_);
      return lowEstimateConfirmed || sendDelayRun >= mildPacketSendDelayConfirmationSamples_;
    }
  }
  // An absent delay or one under 5 ms breaks only the delay run; the low-estimate run keeps its
  // progress.
  sendDelayRun = 0;
  return lowEstimateConfirmed;
}

bool AdaptiveFusionPolicy::isAvailable(FusionFeatures feature, FusionFallbackReasons& reasons) const {
  // Only the first missing level is reported.
  if (!enabledFeatures_.contains(feature)) {
    reasons.insert(FusionFallbackReason::featureDisabled);
    return false;
  }
  if (!peerFeatures_.contains(feature)) {
    reasons.insert(FusionFallbackReason::peerUnsupported);
    return false;
  }
  if (!hardwareFeatures_.contains(feature)) {
    reasons.insert(FusionFallbackReason::hardwareUnsupported);
    return false;
  }
  return true;
}

bool AdaptiveFusionPolicy::isUpgradeStable(ExperimentalUpgrade upgrade, std::uint64_t t,
                                           FusionFallbackReasons& reasons) {
  // The mark keeps its first time, so an upgrade that stays eligible through a constrained
  // stretch switches on at the same sample that ends it.
  const auto [it, inserted] = experimentalHealthySinceMicros_.try_emplace(upgrade, t);
  const std::uint64_t mark = it->second;
  // `t >= mark` keeps the unsigned subtraction from wrapping. With an interval of 5,000,000, a
  // mark set at 1,000,000 is old enough at 6,000,000, provided the constrained state has ended.
  const bool stable = !isConstrained_ && t >= mark && t - mark >= healthyUpgradeIntervalMicros_;
  if (!stable) reasons.insert(FusionFallbackReason::stabilizing);
  return stable;
}

FusionMotionCodec AdaptiveFusionPolicy::motionCodec(const AdaptiveFusionSample& sample, bool healthy, std::uint64_t t,
                                                    FusionFallbackReasons& reasons) {
  // Wanting the stock codec is not a fallback, so this path records no reason.
  if (preferredCodec_ == FusionMotionCodec::stockH264) return FusionMotionCodec::stockH264;
  const bool custom = preferredCodec_ == FusionMotionCodec::customH264;
  const FusionFeatures feature = custom ? FusionFeatures::customH264 : FusionFeatures::hevc;
  const ExperimentalUpgrade upgrade = custom ? ExperimentalUpgrade::customH264 : ExperimentalUpgrade::hevc;
  const bool codecHealthy = custom ? sample.customH264Healthy : sample.hevcHealthy;

  if (!isAvailable(feature, reasons)) {
    // Dropping the mark makes the codec wait the full interval again once it becomes available.
    experimentalHealthySinceMicros_.erase(upgrade);
    return FusionMotionCodec::stockH264;
  }
  if (healthy && codecHealthy) {
    return isUpgradeStable(upgrade, t, reasons) ? preferredCodec_ : FusionMotionCodec::stockH264;
  }
  experimentalHealthySinceMicros_.erase(upgrade);
  if (!codecHealthy) reasons.insert(FusionFallbackReason::codecUnhealthy);
  return FusionMotionCodec::stockH264;
}

AdaptiveFusionDecision AdaptiveFusionPolicy::decide(const AdaptiveFusionSample& sample) {
  const std::uint64_t t = sample.monotonicMicros;
  const bool backwards = lastTimestampMicros_ && t < *lastTimestampMicros_;
  // Stored even when time ran backwards, so that only the step back counts as trouble: for 10, 7,
  // 8 the sample at 7 is refused and the one at 8 is fine. Equal timestamps are accepted.
  lastTimestampMicros_ = t;

  const bool valid = hasValidTelemetry(sample);
  const bool pressure = networkPressure(sample, valid);
  const bool connected = sample.sessionHealth == FusionSessionHealth::connected;
  const bool hot = isHot(sample.thermalPressure);
  const bool trouble = backwards || pressure || !connected || hot;

  FusionFallbackReasons reasons;
  bool healthy = false;
  // One troubled sample discards all waiting progress, both for the constrained state and for
  // every upgrade. This block must run before the feature choices, because `isUpgradeStable` reads
  // the flag and marks it leaves.
  if (trouble) {
    isConstrained_ = true;
    healthySinceMicros_.reset();
    experimentalHealthySinceMicros_.clear();
    if (!connected) reasons.insert(FusionFallbackReason::connectionRecovery);
  } else {
    healthy = true;
    if (isConstrained_) {
      // The wait starts at the first trouble-free sample, not at the last troubled one. With an
      // interval of 2,000,000 and clean samples at 1,000,000, 2,000,000 and 3,000,000, the third
      // one lifts the constraint.
      if (!healthySinceMicros_) healthySinceMicros_ = t;
      if (t >= *healthySinceMicros_ && t - *healthySinceMicros_ >= healthyUpgradeIntervalMicros_) {
        isConstrained_ = false;
      }
    }
  }
  if (pressure) reasons.insert(FusionFallbackReason::networkPressure);
  if (hot) reasons.insert(FusionFallbackReason::thermalPressure);
  // Invalid figures are reported twice, since `networkPressure` also answers true for them; a
  // backwards clock alone adds only this reason.
  if (!valid || backwards) reasons.insert(FusionFallbackReason::invalidTelemetry);

  AdaptiveFusionDecision decision;
  // Depends on availability alone, so the fast lane stays on while constrained.
  decision.fastLaneEnabled = isAvailable(FusionFeatures::fastLane, reasons);

  // When the mode is off, the availability check is skipped and no reason is recorded for a
  // feature nobody asked for.
  if (requestedRetinaFlowMode_ == FusionRetinaFlowMode::off || !isAvailable(FusionFeatures::retinaFlow, reasons)) {
    experimentalHealthySinceMicros_.erase(ExperimentalUpgrade::retinaFlow);
    decision.retinaFlowMode = FusionRetinaFlowMode::off;
  } else if (requestedRetinaFlowMode_ == FusionRetinaFlowMode::shadow || !healthy) {
    experimentalHealthySinceMicros_.erase(ExperimentalUpgrade::retinaFlow);
    decision.retinaFlowMode = FusionRetinaFlowMode::shadow;
  } else {
    decision.retinaFlowMode = isUpgradeStable(ExperimentalUpgrade::retinaFlow, t, reasons)
                                  ? FusionRetinaFlowMode::active
                                  : FusionRetinaFlowMode::shadow;
  }

  decision.motionCodec = motionCodec(sample, healthy, t, reasons);

  std::int64_t detail = 0;
  if (!isAvailable(FusionFeatures::detail, reasons)) {
    experimentalHealthySinceMicros_.erase(ExperimentalUpgrade::detailFusion);
  } else if (healthy && sample.detailHealthy) {
    // The stability call must stay on the left: it starts and ages the mark whatever the content
    // state, so the detail plane can start as soon as refinement begins instead of waiting a whole
    // interval from then.
    if (isUpgradeStable(ExperimentalUpgrade::detailFusion, t, reasons) &&
        sample.contentState == RetinaFlowState::detailRefinement) {
      detail = detailMaximumBitrate(sample);
    }
  } else {
    experimentalHealthySinceMicros_.erase(ExperimentalUpgrade::detailFusion);
    if (!sample.detailHealthy) reasons.insert(FusionFallbackReason::detailUnhealthy);
  }

  std::int64_t video = kVideoBitrateWithoutEstimateBps;
  const auto estimate = sample.estimatedAvailableBitrateBps;
  if (estimate && *estimate >= 1) {
    // With a share of 0.8, an estimate of 20,000,000 gives 16,000,000, cut to 10,000,000 while
    // constrained. The estimate is used even if other figures made the sample invalid.
    const std::int64_t ceiling = isConstrained_ ? kConstrainedVideoCeilingBps : maximumTotalBitrateBps;
    video = std::min(ceiling, static_cast<std::int64_t>(static_cast<double>(*estimate) * availableBitrateHeadroomShare_));
  }

  decision.videoProfile = isConstrained_ ? VideoStreamProfile::lowLatency : VideoStreamProfile::retina;
  decision.detailEnabled = detail > 0;
  decision.detailMaximumBitrateBps = detail;
  // Video at 28,000,000 plus detail at 2,000,000 is cut back to 28,000,000 in total, and an
  // estimate of 50,000 is raised to the 100,000 floor.
  decision.maximumTotalBitrateBps = std::min(std::max(video + detail, kTotalFloorBps), maximumTotalBitrateBps);
  decision.fallbackReasons = std::move(reasons);
  return decision;
}

}  // namespace vesk::media
