#include "Vesk_Desktop_Host/app/SwitchableSessionDriver.h"

namespace vesk::host {

void SwitchableSessionDriver::use(HostSessionDriver& target) {
  target_ = &target;
  // The model sets and clears its hooks on this driver; the one in use calls them through it.
  target.onConnectionState = [this](HostConnectionState state) {
    if (onConnectionState) onConnectionState(state);
  };
  target.onCompatibilityIssue = [this](wire::VeskPeerReleaseDecision decision) {
    if (onCompatibilityIssue) onCompatibilityIssue(decision);
  };
  if (systemAudio_) target.setSystemAudioEnabled(*systemAudio_);
}

void SwitchableSessionDriver::setSystemAudioEnabled(bool enabled) {
  systemAudio_ = enabled;
  target_->setSystemAudioEnabled(enabled);
}

}  // namespace vesk::host
