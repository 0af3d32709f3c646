#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Vesk_Desktop_Host/model/PermissionProbe.h"
#include "core/runtime/Executor.h"
#include "platform/display/DesktopAccess.h"

namespace vesk::host {

// The permission probe of this computer. The desktop has no recording or input permission to
// ask for: both count as granted when the display answers and a test capture shows a picture,
// and as denied otherwise, so that a readiness run without a usable display says why a session
// cannot start. Input injection is verified by a test event that leaves the pointer in place.
// The snapshot also says whether no display answered at all (as against a blank capture) and
// whether the session lacks an accessibility bus, so that each finding names what to do.
//
// The desktop look, the accessibility-bus question and the power reading block, so they run on
// `worker`; the evaluation waits for them without holding up the main thread. Thread: main
// thread (`evaluate` runs there).
class DesktopPermissionProbe final : public PermissionProbe {
 public:
  using PowerReading = std::function<std::optional<bool>()>;
  using InputSourceCheck = std::function<bool()>;
  using AccessibilityBusCheck = std::function<bool()>;

  // `desktop` is shared with the worker's jobs, which may still run after a cancelled wait.
  // `power` (on battery; none when unknown) runs on the worker, `japaneseInputSource` on the
  // main thread, `accessibilityBus` (the session has one) on the worker; none reads as present.
  DesktopPermissionProbe(std::unique_ptr<runtime::Executor> worker,
                         std::shared_ptr<platform::display::DesktopAccessProbe> desktop, PowerReading power,
                         InputSourceCheck japaneseInputSource, AccessibilityBusCheck accessibilityBus = {});
  ~DesktopPermissionProbe() override;

  runtime::Task<session::DoctorProbeSnapshot> evaluate(bool signalingReachable, bool serviceAvailable,
                                                       bool versionCompatible) override;

  // The snapshot's own part from what the desktop look found (everything else as given).
  static session::DoctorProbeSnapshot snapshotFrom(const platform::display::DesktopAccess& access,
                                                   std::optional<bool> onBattery, bool hasJapaneseInputSource,
                                                   bool signalingReachable, bool serviceAvailable,
                                                   bool versionCompatible, bool hasAccessibilityBus = true);

 private:
  std::unique_ptr<runtime::Executor> worker_;
  std::shared_ptr<platform::display::DesktopAccessProbe> desktop_;
  std::shared_ptr<const PowerReading> power_;
  std::shared_ptr<const AccessibilityBusCheck> accessibilityBus_;
  InputSourceCheck japaneseInputSource_;
};

}  // namespace vesk::host
