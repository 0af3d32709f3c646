/*
 * Builds a snapshot from the scripted machine state and the three flags passed in. The call is
 * recorded before the optional wait, so `calls()` already lists an evaluation that is still
 * waiting, and a `setState` made during that wait shows in its result.
 */
#include "Vesk_Desktop_Host/model/ScriptedPermissionProbe.h"

#include "core/runtime/Sleep.h"

namespace vesk::host {

runtime::Task<session::DoctorProbeSnapshot> ScriptedPermissionProbe::evaluate(bool signalingReachable,
                                                                              bool serviceAvailable,
                                                                              bool versionCompatible) {
  calls_.push_back(Call{signalingReachable, serviceAvailable, versionCompatible});
  // The state is read when the evaluation ends, as a real probe reports what it found.
  if (delay_.count() > 0) (void)co_await runtime::sleepFor(executor_, delay_);
  session::DoctorProbeSnapshot snapshot;
  snapshot.screenCapturePreflight = state_.screenCapturePreflight;
  // A test result counts only with its permission: a state with preflight false and a non-blank
  // frame true still reports false here.
  snapshot.captureProducedNonBlankFrame = state_.screenCapturePreflight && state_.captureProducedNonBlankFrame;
  snapshot.accessibilityPreflight = state_.accessibilityPreflight;
  snapshot.inputInjectionVerified = state_.accessibilityPreflight && state_.inputInjectionVerified;
  snapshot.hasActiveDisplay = state_.hasActiveDisplay;
  snapshot.hasJapaneseInputSource = state_.hasJapaneseInputSource;
  // These are passed through unchanged; `p2pReachable` and `turnReachable` are not assigned and
  // keep the snapshot's defaults.
  snapshot.signalingReachable = signalingReachable;
  snapshot.serviceAvailable = serviceAvailable;
  snapshot.versionCompatible = versionCompatible;
  snapshot.isUsingBatteryPower = state_.isUsingBatteryPower;
  co_return snapshot;
}

}  // namespace vesk::host
