#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "Vesk_Desktop_Host/model/PermissionProbe.h"
#include "core/runtime/Executor.h"

namespace vesk::host {

// The probe's stand-in: answers the computer state it was given, optionally after a wait on
// the executor's clock (as a real test capture takes time), and records every call.
class ScriptedPermissionProbe final : public PermissionProbe {
 public:
  // The computer's own part of a snapshot.
  struct MachineState {
    bool screenCapturePreflight = true;
    bool captureProducedNonBlankFrame = true;
    bool accessibilityPreflight = true;
    bool inputInjectionVerified = true;
    bool hasActiveDisplay = true;
    bool hasJapaneseInputSource = true;
    std::optional<bool> isUsingBatteryPower = false;
  };
  struct Call {
    bool signalingReachable = false;
    bool serviceAvailable = false;
    bool versionCompatible = false;
  };

  // Everything granted and verified, a display, a Japanese input source, on mains power.
  static MachineState granted() { return {}; }
  // Neither permission granted (so neither test is made).
  static MachineState denied() {
    MachineState state;
    state.screenCapturePreflight = false;
    state.captureProducedNonBlankFrame = false;
    state.accessibilityPreflight = false;
    state.inputInjectionVerified = false;
    return state;
  }
  // Permissions granted but no display to show (a headless machine).
  static MachineState noDisplay() {
    MachineState state;
    state.captureProducedNonBlankFrame = false;
    state.hasActiveDisplay = false;
    return state;
  }

  // `executor` is borrowed and outlives the probe; it times `delay`.
  explicit ScriptedPermissionProbe(runtime::Executor& executor, MachineState state = granted())
      : executor_(executor), state_(state) {}

  void setState(MachineState state) { state_ = state; }
  // How long each evaluation takes on the executor's clock (0: answers at once).
  void setDelay(std::chrono::microseconds delay) { delay_ = delay; }
  const std::vector<Call>& calls() const { return calls_; }

  runtime::Task<session::DoctorProbeSnapshot> evaluate(bool signalingReachable, bool serviceAvailable,
                                                       bool versionCompatible) override;

 private:
  runtime::Executor& executor_;
  MachineState state_;
  std::chrono::microseconds delay_{0};
  std::vector<Call> calls_;
};

}  // namespace vesk::host
