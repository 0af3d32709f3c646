#pragma once

#include "core/runtime/Task.h"
#include "core/session/readiness/DoctorFinding.h"

namespace vesk::host {

// What a readiness run learns about this computer itself: screen-recording permission and a
// non-blank test capture, input-injection permission and a verified test event, an active
// display, a Japanese input source and the power source.
//
// Thread: the model's (main) thread; `evaluate` is awaited inside the readiness run's task.
class PermissionProbe {
 public:
  virtual ~PermissionProbe() = default;

  // A snapshot holding `signalingReachable`, `serviceAvailable` and `versionCompatible` as
  // given, `p2pReachable` and `turnReachable` absent, and the computer's own state. The test
  // capture is made only when the recording permission is granted and the test event only
  // when injection is permitted. Never fails: a facility that cannot be asked reads as not
  // granted or absent.
  virtual runtime::Task<session::DoctorProbeSnapshot> evaluate(bool signalingReachable, bool serviceAvailable,
                                                               bool versionCompatible) = 0;
};

}  // namespace vesk::host
