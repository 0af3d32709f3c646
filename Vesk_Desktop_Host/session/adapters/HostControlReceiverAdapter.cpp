/*
 * Connects the session's hooks, channels and display changes to the borrowed control receiver.
 * `setHooks` replaces the receiver's callbacks, `prepare` attaches it to a session's two channels,
 * and the remaining calls pass straight through.
 */
#include "Vesk_Desktop_Host/session/adapters/HostControlReceiverAdapter.h"

#include <utility>

namespace vesk::host {

void HostControlReceiverAdapter::setHooks(ControlReceiverHooks hooks) {
  receiver_.onReleaseCompatibilityIssue = std::move(hooks.onReleaseCompatibilityIssue);
  receiver_.onSessionEnd = std::move(hooks.onSessionEnd);
  receiver_.onMediaResumeRequested = std::move(hooks.onMediaResumeRequested);
  // The receiver sees a callback here even when the session gave no hook, so the wrapper tests for
  // an empty hook itself.
  receiver_.onControlTransportTerminal = [hook = std::move(hooks.onControlTransportTerminal)](const std::string& label) {
    if (hook) hook(label);
  };
  receiver_.onAudioPreference = std::move(hooks.onAudioPreference);
  receiver_.onCapabilitiesNegotiated = std::move(hooks.onCapabilitiesNegotiated);
  receiver_.onVideoProfileIntent = std::move(hooks.onVideoProfileIntent);
  receiver_.onDetailPlaneAck = std::move(hooks.onDetailPlaneAck);
  // The session is told the epoch but not the viewport, which is dropped here.
  receiver_.onViewportChanged = [hook = std::move(hooks.onViewportChanged)](std::uint64_t epoch, media::VideoViewport) {
    if (hook) hook(epoch);
  };
  receiver_.onInputReceipt = std::move(hooks.onInputReceipt);
}

void HostControlReceiverAdapter::updateDisplay(media::DisplayGeometry display) {
  receiver_.setDisplayBounds(display);
}

bool HostControlReceiverAdapter::sendDetailPlaneState(const wire::VeskWire_DetailPlaneState& state,
                                                      std::uint64_t viewportEpoch) {
  return receiver_.sendReliable(state, viewportEpoch);
}

void HostControlReceiverAdapter::prepare(std::weak_ptr<platform::webrtc::DataChannel> fastChannel,
                                         std::weak_ptr<platform::webrtc::DataChannel> reliableChannel,
                                         runtime::Uuid sessionID, std::uint32_t displayID,
                                         media::DisplayGeometry display) {
  // A channel that is already gone locks to null and is passed on as null. `attach` takes the
  // geometry before the display ID, the reverse of this method's order, and gets the minimum build
  // as it stands at this moment.
  receiver_.attach(fastChannel.lock(), reliableChannel.lock(), sessionID, display, displayID, minimumPadBuild_);
}

}  // namespace vesk::host
