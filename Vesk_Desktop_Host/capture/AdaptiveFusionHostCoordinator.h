#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/media/live/AdaptiveFusionDecision.h"
#include "core/media/live/AdaptiveFusionNetworkObservation.h"
#include "core/media/live/FusionFeatures.h"
#include "core/media/live/FusionRetinaFlowMode.h"
#include "core/media/live/FusionSessionHealth.h"
#include "core/media/live/FusionThermalPressure.h"
#include "core/media/live/RetinaFlowState.h"
#include "core/media/quality/AdaptiveFusionShadowDecision.h"
#include "core/media/quality/AdaptiveFusionShadowRuntime.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Logger.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/webrtc/WebRTCSessionStats.h"

namespace vesk::host {

// What `AdaptiveFusionHostCoordinator::start` gives: the run's lifecycle generation, which every
// later input must carry, and the decision for the run's initial state.
struct AdaptiveFusionHostStart {
  std::uint64_t lifecycleGeneration = 0;
  std::optional<media::AdaptiveFusionShadowDecision> initialDecision;
};

// Runs the adaptive-fusion policy in shadow for the session: it keeps the session's latest
// network observation, health, thermal pressure and content state, evaluates the policy on every
// change, and hands each decision whose signature changed to `onDecision` and to the log
// ("event=decision ...", category "AdaptiveFusionShadow"). Decisions change no capture or sender
// setting here; the RetinaFlow apply authority reads them.
//
// Every start and stop moves the lifecycle generation on; inputs carrying another generation are
// dropped silently, so a restarted session never mixes inputs of two runs. Main thread only.
class AdaptiveFusionHostCoordinator {
 public:
  using DecisionHandler = std::function<void(const media::AdaptiveFusionShadowDecision&)>;
  // The machine's thermal state, 0 nominal ... 3 critical (larger counts as 3).
  using ThermalStateSource = std::function<int()>;

  static constexpr std::uint64_t kHealthyUpgradeIntervalMicros = 15'000'000;

  // `uptimeClock` stamps the samples and outlives the coordinator. Without a thermal source the
  // machine counts as nominal.
  AdaptiveFusionHostCoordinator(const runtime::Clock& uptimeClock, ThermalStateSource thermalState);

  // Set and cleared by the session.
  DecisionHandler onDecision;

  AdaptiveFusionHostStart start(media::FusionFeatures features, media::FusionRetinaFlowMode requestedMode,
                                std::uint64_t configurationGeneration);
  void stop();
  std::optional<media::AdaptiveFusionShadowDecision> evaluateDecision(std::uint64_t lifecycleGeneration);
  void observeNetwork(media::AdaptiveFusionNetworkObservation observation, std::uint64_t lifecycleGeneration);
  void observeSessionHealth(media::FusionSessionHealth health, std::uint64_t lifecycleGeneration);
  void observeContentState(media::RetinaFlowState state, std::uint64_t lifecycleGeneration);
  // A change of the machine's thermal state (0 ... 3) for the running generation.
  void observeThermalState(int state, std::uint64_t lifecycleGeneration);
  // Replaces the policy for a newer runtime configuration of the running generation.
  void reconfigure(media::FusionFeatures features, media::FusionRetinaFlowMode requestedMode,
                   std::uint64_t lifecycleGeneration, std::uint64_t configurationGeneration);

  const media::AdaptiveFusionShadowRuntime& runtime() const { return runtime_; }

  // The network observation of one statistics sample.
  static media::AdaptiveFusionNetworkObservation makeAdaptiveFusionNetworkObservation(
      const platform::webrtc::WebRTCSessionStats& stats);
  // The same with the estimate the session judged against the ceiling RetinaFlow's active mode
  // holds the sender to (`media::RetinaFlowOwnCeiling`) in place of the sample's own: the grant
  // reads the link the way RetinaFlow does, and an estimate that only follows the mode's own
  // ceiling is not the low estimate that withdraws it.
  static media::AdaptiveFusionNetworkObservation makeAdaptiveFusionNetworkObservation(
      const platform::webrtc::WebRTCSessionStats& stats, std::optional<std::int64_t> judgedEstimateBps);

 private:
  // What makes a decision new: equal signatures are handed on and logged once.
  struct DecisionSignature {
    std::uint64_t configurationGeneration = 0;
    media::FusionRoute route = media::FusionRoute::unknown;
    media::FusionSessionHealth sessionHealth = media::FusionSessionHealth::recovering;
    media::FusionThermalPressure thermalPressure = media::FusionThermalPressure::critical;
    media::VideoStreamProfile videoProfile = media::VideoStreamProfile::balanced;
    media::FusionMotionCodec motionCodec = media::FusionMotionCodec::stockH264;
    bool fastLaneEnabled = false;
    media::FusionRetinaFlowMode retinaFlowMode = media::FusionRetinaFlowMode::off;
    bool detailEnabled = false;
    std::int64_t maximumTotalBitrateBps = 0;
    media::FusionFallbackReasons fallbackReasons;
    friend bool operator==(const DecisionSignature&, const DecisionSignature&) = default;
  };
  media::AdaptiveFusionPolicy makePolicy(media::FusionFeatures features, media::FusionRetinaFlowMode mode) const;
  media::FusionThermalPressure readThermalPressure() const;

  const runtime::Clock& clock_;
  ThermalStateSource thermalState_;
  runtime::Logger logger_{"AdaptiveFusionShadow"};
  media::AdaptiveFusionShadowRuntime runtime_;
  media::AdaptiveFusionNetworkObservation latestNetwork_;
  media::FusionSessionHealth sessionHealth_ = media::FusionSessionHealth::recovering;
  media::FusionThermalPressure thermalPressure_ = media::FusionThermalPressure::critical;
  media::RetinaFlowState contentState_ = media::RetinaFlowState::motion;
  std::optional<DecisionSignature> lastDecisionSignature_;
  runtime::ThreadChecker thread_;
};

}  // namespace vesk::host
