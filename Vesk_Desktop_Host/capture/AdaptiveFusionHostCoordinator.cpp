/*
 * Turns the session's latest inputs into one policy sample and reports the resulting decision when
 * its signature differs from the last one reported. `start` resets the stored inputs, begins a run
 * and evaluates at once; the `observe...` methods each overwrite one stored input and evaluate
 * again, and `reconfigure` swaps the policy but keeps the inputs. They all meet in
 * `evaluateDecision`, which builds the sample from the members, so a change of one input is judged
 * together with the last known values of the others.
 */
#include "Vesk_Desktop_Host/capture/AdaptiveFusionHostCoordinator.h"

#include <string>

#include "core/media/live/PositiveBitrate.h"
#include "core/media/live/StringEnum.h"

namespace vesk::host {
namespace {

std::string fallbackText(const media::FusionFallbackReasons& reasons) {
  return reasons.empty() ? "none" : media::sortedRawValuesText(reasons);
}

const char* profileName(media::VideoStreamProfile profile) {
  switch (profile) {
    case media::VideoStreamProfile::balanced: return "balanced";
    case media::VideoStreamProfile::retina: return "retina";
    case media::VideoStreamProfile::lowLatency: return "lowLatency";
    case media::VideoStreamProfile::nativeExperimental: return "nativeExperimental";
  }
  return "balanced";
}

}  // namespace

AdaptiveFusionHostCoordinator::AdaptiveFusionHostCoordinator(const runtime::Clock& uptimeClock,
                                                             ThermalStateSource thermalState)
    : clock_(uptimeClock), thermalState_(std::move(thermalState)) {}

media::AdaptiveFusionPolicy AdaptiveFusionHostCoordinator::makePolicy(media::FusionFeatures features,
                                                                      media::FusionRetinaFlowMode mode) const {
  // Only the features and the mode come from the caller; the rest is the same for each policy
  // built here, so `start` and `reconfigure` cannot drift apart. The upgrade interval is in
  // microseconds: 15'000'000 is 15 seconds.
  return media::AdaptiveFusionPolicy(features, media::FusionFeatures::retinaFusionV1,
                                     media::FusionFeatures::retinaFusionV1, media::FusionMotionCodec::stockH264, mode,
                                     kHealthyUpgradeIntervalMicros, 1, 1, 0.8);
}

media::FusionThermalPressure AdaptiveFusionHostCoordinator::readThermalPressure() const {
  // Calling an empty `std::function` throws, so a missing source is tested for first and read as
  // 0.
  return media::fusionThermalPressureFromSystemState(thermalState_ ? thermalState_() : 0);
}

AdaptiveFusionHostStart AdaptiveFusionHostCoordinator::start(media::FusionFeatures features,
                                                             media::FusionRetinaFlowMode requestedMode,
                                                             std::uint64_t configurationGeneration) {
  thread_.check();
  runtime_.end();  // retires the running generation
  // The stored inputs are reset before the first evaluation, or the new run would be judged on the
  // last run's network, health and content. Thermal pressure belongs to the machine, so it is read
  // afresh.
  latestNetwork_ = {};
  sessionHealth_ = media::FusionSessionHealth::recovering;
  thermalPressure_ = readThermalPressure();
  contentState_ = media::RetinaFlowState::motion;
  // The signature holds no lifecycle generation. Without this reset, a restart with the same
  // configuration number and an equal outcome would report nothing.
  lastDecisionSignature_.reset();
  const std::uint64_t generation = runtime_.begin(makePolicy(features, requestedMode), configurationGeneration);
  // When this gives a decision, `onDecision` runs and "event=decision" is logged before `start`
  // returns, so the handler can see a generation that the caller does not hold yet.
  AdaptiveFusionHostStart started{generation, evaluateDecision(generation)};
  logger_.info("event=start lifecycle_generation=%{public}llu config_generation=%{public}llu", generation,
               configurationGeneration);
  return started;
}

void AdaptiveFusionHostCoordinator::stop() {
  thread_.check();
  runtime_.end();
  lastDecisionSignature_.reset();
  logger_.info("event=stop");
}

void AdaptiveFusionHostCoordinator::reconfigure(media::FusionFeatures features,
                                                media::FusionRetinaFlowMode requestedMode,
                                                std::uint64_t lifecycleGeneration,
                                                std::uint64_t configurationGeneration) {
  thread_.check();
  // Only a strictly newer configuration passes: while 4 is in force, 3 and 4 are dropped and 5
  // goes on.
  if (!runtime_.policy() || runtime_.lifecycleGeneration() != lifecycleGeneration ||
      configurationGeneration <= runtime_.configurationGeneration()) {
    return;
  }
  if (!runtime_.updatePolicy(makePolicy(features, requestedMode), configurationGeneration, lifecycleGeneration)) {
    return;
  }
  // The new policy is judged at once on the inputs already stored, and its first decision is
  // reported even if the outcome stays the same.
  lastDecisionSignature_.reset();
  evaluateDecision(lifecycleGeneration);
}

void AdaptiveFusionHostCoordinator::observeNetwork(media::AdaptiveFusionNetworkObservation observation,
                                                   std::uint64_t lifecycleGeneration) {
  thread_.check();
  // Tested before the store, not left to the evaluation: a late input of an earlier run would
  // otherwise overwrite the running one's value and enter its next sample. The other observers
  // keep the same order.
  if (lifecycleGeneration != runtime_.lifecycleGeneration()) return;
  latestNetwork_ = observation;
  evaluateDecision(lifecycleGeneration);
}

void AdaptiveFusionHostCoordinator::observeSessionHealth(media::FusionSessionHealth health,
                                                         std::uint64_t lifecycleGeneration) {
  thread_.check();
  if (lifecycleGeneration != runtime_.lifecycleGeneration()) return;
  sessionHealth_ = health;
  evaluateDecision(lifecycleGeneration);
}

void AdaptiveFusionHostCoordinator::observeContentState(media::RetinaFlowState state,
                                                        std::uint64_t lifecycleGeneration) {
  thread_.check();
  if (lifecycleGeneration != runtime_.lifecycleGeneration()) return;
  contentState_ = state;
  evaluateDecision(lifecycleGeneration);
}

void AdaptiveFusionHostCoordinator::observeThermalState(int state, std::uint64_t lifecycleGeneration) {
  thread_.check();
  if (lifecycleGeneration != runtime_.lifecycleGeneration()) return;
  // The thermal source is read only in `start`; from then on the pressure changes through this
  // call alone.
  thermalPressure_ = media::fusionThermalPressureFromSystemState(state);
  evaluateDecision(lifecycleGeneration);
}

std::optional<media::AdaptiveFusionShadowDecision> AdaptiveFusionHostCoordinator::evaluateDecision(
    std::uint64_t lifecycleGeneration) {
  thread_.check();
  media::AdaptiveFusionSample sample;
  // The stamp is the time of evaluation, so the stored network values can be older than the sample
  // that carries them.
  sample.monotonicMicros = clock_.nowMicros();
  sample.route = latestNetwork_.route;
  sample.estimatedAvailableBitrateBps = latestNetwork_.estimatedAvailableBitrateBps;
  sample.roundTripTimeMilliseconds = latestNetwork_.roundTripTimeMilliseconds;
  sample.packetLossFraction = latestNetwork_.packetLossFraction;
  sample.jitterBufferMilliseconds = latestNetwork_.jitterBufferMilliseconds;
  sample.packetSendDelayMilliseconds = latestNetwork_.packetSendDelayMilliseconds;
  sample.sessionHealth = sessionHealth_;
  sample.thermalPressure = thermalPressure_;
  sample.contentState = contentState_;
  sample.customH264Healthy = false;
  sample.hevcHealthy = false;
  sample.detailHealthy = false;
  std::optional<media::AdaptiveFusionShadowDecision> decision = runtime_.evaluate(sample, lifecycleGeneration);
  if (!decision) return std::nullopt;
  const media::AdaptiveFusionDecision& d = decision->decision;
  // Bitrate estimate, round trip, loss, delays and content state are left out, so a change in them
  // is reported only when it alters a field listed here. A round trip going from 20 to 25 ms with
  // the same outcome stays quiet. The values must follow the order in which the struct declares
  // its fields.
  const DecisionSignature signature{decision->configurationGeneration,
                                    sample.route,
                                    sample.sessionHealth,
                                    sample.thermalPressure,
                                    d.videoProfile,
                                    d.motionCodec,
                                    d.fastLaneEnabled,
                                    d.retinaFlowMode,
                                    d.detailEnabled,
                                    d.maximumTotalBitrateBps,
                                    d.fallbackReasons};
  // A repeated decision is still returned to the caller; only the handler and the log are skipped.
  if (lastDecisionSignature_ == signature) return decision;
  // Stored before the handler runs, so a handler that calls back in and gets an equal decision is
  // not called with it again.
  lastDecisionSignature_ = signature;
  if (onDecision) onDecision(*decision);
  // `max_mbps` is the limit in bits per second divided by a million: 12'000'000 becomes 12.0.
  logger_.info(
      "event=decision lifecycle_generation=%{public}llu config_generation=%{public}llu sequence=%{public}llu "
      "route=%{public}s health=%{public}s thermal=%{public}s profile=%{public}s codec=%{public}s "
      "fast_lane=%{bool,public}d retina_flow=%{public}s detail=%{bool,public}d max_mbps=%{public}f "
      "fallback=%{public}s",
      decision->lifecycleGeneration, decision->configurationGeneration, decision->sequence,
      media::rawValue(sample.route), media::rawValue(sample.sessionHealth), media::rawValue(sample.thermalPressure),
      profileName(d.videoProfile), media::rawValue(d.motionCodec), d.fastLaneEnabled,
      media::rawValue(d.retinaFlowMode), d.detailEnabled, static_cast<double>(d.maximumTotalBitrateBps) / 1'000'000.0,
      fallbackText(d.fallbackReasons));
  return decision;
}

media::AdaptiveFusionNetworkObservation AdaptiveFusionHostCoordinator::makeAdaptiveFusionNetworkObservation(
    const platform::webrtc::WebRTCSessionStats& stats) {
  using Route = platform::webrtc::WebRTCSessionStats::Route;
  media::AdaptiveFusionNetworkObservation observation;
  // A route other than these two counts as unknown.
  observation.route = stats.route == Route::p2p    ? media::FusionRoute::direct
                      : stats.route == Route::turn ? media::FusionRoute::relay
                                                   : media::FusionRoute::unknown;
  observation.estimatedAvailableBitrateBps = media::positiveIntFromOptionalDouble(stats.availableOutgoingBitrateBps);
  observation.roundTripTimeMilliseconds = stats.roundTripTimeMilliseconds;
  observation.packetLossFraction = stats.packetLossFraction;
  observation.jitterBufferMilliseconds = stats.averageJitterBufferMilliseconds;
  observation.packetSendDelayMilliseconds = stats.averagePacketSendDelayMilliseconds;
  return observation;
}

media::AdaptiveFusionNetworkObservation AdaptiveFusionHostCoordinator::makeAdaptiveFusionNetworkObservation(
    const platform::webrtc::WebRTCSessionStats& stats, std::optional<std::int64_t> judgedEstimateBps) {
  media::AdaptiveFusionNetworkObservation observation = makeAdaptiveFusionNetworkObservation(stats);
  // Assigned even when empty: the observation then carries no estimate and does not fall back to
  // the sample's own.
  observation.estimatedAvailableBitrateBps = judgedEstimateBps;
  return observation;
}

}  // namespace vesk::host
