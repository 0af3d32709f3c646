#include <utility>

#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"
#include "core/media/live/PositiveBitrate.h"

namespace vesk::host {

using platform::webrtc::WebRTCSessionStats;

void WebRTCHostSession::startStatistics() { statistics_.start(); }

std::weak_ptr<void> WebRTCHostSession::statisticsLifetime() { return weak_from_this(); }

std::shared_ptr<platform::webrtc::PeerConnection> WebRTCHostSession::statisticsConnection() const {
  return connection_;
}

void WebRTCHostSession::repeatLastFrame() { videoSource_->repeatLastFrame(); }

void WebRTCHostSession::sampleTaken(const WebRTCSessionStats& sample) {
  thread_.check();
  // RetinaFlow judges pressure from what the network shows, not from an estimate that only
  // follows the ceiling its own active mode set.
  media::RetinaFlowNetworkSample network;
  network.estimatedAvailableBitrateBps = retinaFlowOwnCeiling_.evidence(
      media::positiveIntFromOptionalDouble(sample.availableOutgoingBitrateBps), retinaFlowHeldCeilingBps());
  network.roundTripTimeMilliseconds = sample.roundTripTimeMilliseconds;
  network.packetLossFraction = sample.packetLossFraction;
  network.averagePacketSendDelayMilliseconds = sample.averagePacketSendDelayMilliseconds;
  network.jitterBufferMilliseconds = sample.averageJitterBufferMilliseconds;
  network.averageQP = sample.averageQP;
  retinaFlowCoordinator_->updateNetwork(network);
  if (adaptiveFusionLifecycleGeneration_ != 0) {
    const std::uint64_t generation = adaptiveFusionLifecycleGeneration_;
    const bool connected = sample.route != WebRTCSessionStats::Route::unknown &&
                           sample.framesPerSecond.value_or(0) > 0 && sample.transportSendBitrateBps.value_or(0) > 0;
    const media::AdaptiveFusionNetworkObservation observation =
        AdaptiveFusionHostCoordinator::makeAdaptiveFusionNetworkObservation(sample);
    std::weak_ptr<WebRTCHostSession> weak = weak_from_this();
    executor_.post([weak, generation, connected, observation] {
      auto self = weak.lock();
      if (!self) return;
      if (connected) {
        self->adaptiveFusionCoordinator_->observeSessionHealth(media::FusionSessionHealth::connected, generation);
      }
      self->adaptiveFusionCoordinator_->observeNetwork(observation, generation);
    });
  }
  detailFusionCoordinator_->noteStatistics(sample.availableOutgoingBitrateBps, sample.actualBitrateBps);
  observeRunSample(sample);
}

void WebRTCHostSession::routeConnected(session::ConnectionRoute route) {
  (void)recovery_.actions(session::NetworkTransition::connected(route));
}

std::shared_ptr<SessionCloud> WebRTCHostSession::telemetryCloud() const { return api_; }

void WebRTCHostSession::spawnStatisticsTask(runtime::Task<void> task) { spawn(std::move(task)); }

std::optional<std::int64_t> WebRTCHostSession::retinaFlowHeldCeilingBps() const {
  if (effectiveRetinaFlowAuthorityMode_ != media::FusionRetinaFlowMode::active ||
      configuredRetinaFlowMediaMode_ != media::FusionRetinaFlowMode::active || !retinaFlowBaselinePlan_ || !capture_) {
    return std::nullopt;
  }
  const std::optional<media::VideoStreamPlan> plan = capture_->currentPlan();
  if (!plan || plan->maximumBitrateBps >= retinaFlowBaselinePlan_->maximumBitrateBps) return std::nullopt;
  return plan->maximumBitrateBps;
}

}  // namespace vesk::host
