/*
 * Passes calls through between the session and its video profile, receiver, quality and statistics
 * members. It decides and stores nothing; the functions that return a task hand back the callee's
 * task, so awaiting it awaits that work directly.
 */
#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"

#include <utility>

namespace vesk::host {

// The session's side of the video profile: what it reads of the running session, and the other
// roles' operations it starts.

runtime::Task<wire::VeskWire_AppliedVideoProfile> WebRTCHostSession::applyVideoProfileIntent(
    wire::VeskWire_VideoProfileIntent request, std::optional<media::VideoViewport> viewport,
    std::optional<media::VideoReceiverLimits> limits) {
  return videoProfile_.applyVideoProfileIntent(std::move(request), std::move(viewport), std::move(limits));
}

wire::VeskWire_AppliedVideoProfile WebRTCHostSession::makeAppliedVideoProfile(
    const wire::VeskWire_VideoProfileIntent& request, const std::string& reason) {
  // The host:: qualifier picks the free function; without it the name would find this member,
  // which would call itself without end.
  return host::makeAppliedVideoProfile(request, reason);
}

// start() raises this number, and so does a stop() that finds work, so a value remembered before a
// wait shows afterwards whether a newer operation has begun.
std::uint64_t WebRTCHostSession::sessionGeneration() const { return operationGeneration_; }

void WebRTCHostSession::mapPointerOnto(const media::DisplayGeometry& frame) { receiver_->updateDisplay(frame); }

runtime::Task<void> WebRTCHostSession::drainPendingReconfiguration() { return quality_.drainPendingReconfiguration(); }

runtime::Task<void> WebRTCHostSession::deactivateRetinaFlowMedia() { return quality_.deactivateRetinaFlowMedia(); }

void WebRTCHostSession::resumeQualityReconfiguration() {
  quality_.scheduleRuntimeConfigurationApplication();
  quality_.scheduleRetinaFlowAuthorityApplication();
}

void WebRTCHostSession::applyRetinaFlowMediaMode(const media::VideoStreamPlan& plan) { quality_.applyRetinaFlowMediaMode(plan); }

void WebRTCHostSession::resetStatisticsIntervals() { statistics_.resetIntervals(); }

}  // namespace vesk::host
