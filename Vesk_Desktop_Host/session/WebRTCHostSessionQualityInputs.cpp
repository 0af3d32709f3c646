// What reaches the quality coordinators from outside the media path: the tablet's input activity
// and viewport, the host's input receipts for a soak run, and the machine's thermal state.
#include <algorithm>

#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"

namespace vesk::host {

void WebRTCHostSession::configureInputActivityForwarding() {
  const media::FeatureHotPathActivation activation(enabledFusionFeatures_);
  if (capture_) capture_->setCaptureFeatures(activation);
  if (!activation.anyActive()) {
    receiver_->setInputActivityHandler(nullptr);
    return;
  }
  // Runs on the realtime input queue for pointer motion and scroll: it only queues work, onto
  // the RetinaFlow queue or the main thread, and reaches the session only there.
  std::weak_ptr<RetinaFlowHostCoordinator> retinaFlow = retinaFlowCoordinator_;
  std::weak_ptr<WebRTCHostSession> weak = weak_from_this();
  runtime::Executor* main = &executor_;
  receiver_->setInputActivityHandler([retinaFlow, weak, main, activation](media::RetinaFlowActivity activity,
                                                                         std::uint64_t monotonicMicros) {
    if (activation.samplesRetinaFlowCapture && !activity.isEmpty()) {
      if (auto coordinator = retinaFlow.lock()) coordinator->noteActivity(activity, monotonicMicros);
    }
    if (activation.retainsDetailFrames) {
      main->post([weak] {
        if (auto self = weak.lock()) self->detailFusionCoordinator_->noteInput();
      });
    }
  });
}

void WebRTCHostSession::handleViewportChanged(std::uint64_t epoch) {
  thread_.check();
  detailViewportEpoch_ = epoch;
  syncDetailFusionPlan();
}

void WebRTCHostSession::noteInputReceipt(std::uint64_t hostProcessingMicros) {
  thread_.check();
  // The tablet's clock is not the host's: what the host measures of the round trip is its own
  // part, from the input's arrival to the receipt that answers it. Stamped on the session's clock,
  // the one its statistics calls carry.
  if (runObserver_) runObserver_->inputRoundTrip(hostProcessingMicros, uptimeMicros());
}

int WebRTCHostSession::currentThermalState() const { return thermal_ ? static_cast<int>(thermal_->current()) : 0; }

void WebRTCHostSession::beginThermalObservation() {
  // Subscribed before the coordinators read the state, so that no change falls between the two.
  thermalSubscription_.reset();
  if (!thermal_) return;
  std::weak_ptr<WebRTCHostSession> weak = weak_from_this();
  thermalSubscription_ = thermal_->subscribe([weak](platform::thermal::ThermalState state) {
    if (auto self = weak.lock()) self->handleThermalState(state);
  });
}

void WebRTCHostSession::endThermalObservation() { thermalSubscription_.reset(); }

void WebRTCHostSession::handleThermalState(platform::thermal::ThermalState state) {
  thread_.check();
  if (isStopping_) return;
  const int level = static_cast<int>(state);
  if (adaptiveFusionLifecycleGeneration_ != 0) {
    adaptiveFusionCoordinator_->observeThermalState(level, adaptiveFusionLifecycleGeneration_);
  }
  detailFusionCoordinator_->noteThermalState(level);
}

}  // namespace vesk::host
