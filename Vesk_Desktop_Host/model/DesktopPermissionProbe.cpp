/*
 * Gathers what a readiness run needs to know about this desktop and folds it into one snapshot.
 * `evaluate` posts a single job to the worker, which fills a reading and completes the awaiter;
 * the coroutine then resumes, asks about the Japanese input source and passes everything to the
 * static `snapshotFrom`, which only maps values. The jobs share ownership of what they call and
 * never capture the probe itself, so a job can outlast the wait that started it.
 */
#include "Vesk_Desktop_Host/model/DesktopPermissionProbe.h"

#include <utility>

#include "core/runtime/Completion.h"

namespace vesk::host {
namespace {

struct DesktopReading {
  platform::display::DesktopAccess access;
  std::optional<bool> onBattery;
  // Starts as true, so a probe built without a bus check, or a cancelled wait, does not report the
  // bus as missing; only a check that returned false does.
  bool hasAccessibilityBus = true;
};

}  // namespace

// The power and bus checks are wrapped in shared pointers because worker jobs keep them; the input
// source check stays a plain member, as only `evaluate` calls it.
DesktopPermissionProbe::DesktopPermissionProbe(std::unique_ptr<runtime::Executor> worker,
                                               std::shared_ptr<platform::display::DesktopAccessProbe> desktop,
                                               PowerReading power, InputSourceCheck japaneseInputSource,
                                               AccessibilityBusCheck accessibilityBus)
    : worker_(std::move(worker)),
      desktop_(std::move(desktop)),
      power_(std::make_shared<const PowerReading>(std::move(power))),
      accessibilityBus_(std::make_shared<const AccessibilityBusCheck>(std::move(accessibilityBus))),
      japaneseInputSource_(std::move(japaneseInputSource)) {}

// The worker goes first (its destructor finishes or drops its jobs); the jobs hold what they use.
DesktopPermissionProbe::~DesktopPermissionProbe() { worker_.reset(); }

session::DoctorProbeSnapshot DesktopPermissionProbe::snapshotFrom(const platform::display::DesktopAccess& access,
                                                                  std::optional<bool> onBattery,
                                                                  bool hasJapaneseInputSource,
                                                                  bool signalingReachable, bool serviceAvailable,
                                                                  bool versionCompatible, bool hasAccessibilityBus) {
  // Example: a display that answers with a blank capture gives false here, so the capture,
  // accessibility and injection fields are all false, yet `displayUnreachable` also stays false,
  // which tells this case from having no display.
  const bool usable = access.displayReachable && access.captureNonBlank;
  session::DoctorProbeSnapshot snapshot;
  snapshot.screenCapturePreflight = usable;
  snapshot.captureProducedNonBlankFrame = usable;
  snapshot.accessibilityPreflight = usable;
  snapshot.inputInjectionVerified = usable && access.inputPostingVerified;
  snapshot.hasActiveDisplay = access.displayReachable && access.activeDisplayCount > 0;
  snapshot.hasJapaneseInputSource = hasJapaneseInputSource;
  snapshot.signalingReachable = signalingReachable;
  snapshot.serviceAvailable = serviceAvailable;
  snapshot.versionCompatible = versionCompatible;
  snapshot.isUsingBatteryPower = onBattery;
  snapshot.displayUnreachable = !access.displayReachable;
  snapshot.accessibilityBusMissing = !hasAccessibilityBus;
  return snapshot;
}

runtime::Task<session::DoctorProbeSnapshot> DesktopPermissionProbe::evaluate(bool signalingReachable,
                                                                             bool serviceAvailable,
                                                                             bool versionCompatible) {
  runtime::Executor* worker = worker_.get();
  std::shared_ptr<platform::display::DesktopAccessProbe> desktop = desktop_;
  std::shared_ptr<const PowerReading> power = power_;
  std::shared_ptr<const AccessibilityBusCheck> accessibilityBus = accessibilityBus_;
  std::function<void(runtime::Completion<DesktopReading>)> starter =
      [worker, desktop, power, accessibilityBus](runtime::Completion<DesktopReading> done) {
        worker->post([desktop, power, accessibilityBus, done] {
          DesktopReading reading;
          reading.access = desktop->probe();
          // The shared pointer is always set, but the function inside may be empty; then the
          // battery state stays unset, meaning unknown.
          if (*power) reading.onBattery = (*power)();
          if (*accessibilityBus) reading.hasAccessibilityBus = (*accessibilityBus)();
          done(std::move(reading));
        });
      };
  auto awaiter = runtime::awaitCompletion<DesktopReading>(std::move(starter));
  // A cancelled wait reads as nothing found; the readiness run that asked is gone anyway.
  const std::optional<DesktopReading> reading = co_await awaiter;
  const DesktopReading found = reading.value_or(DesktopReading{});
  // Asked after the wait, outside the worker job. It reads a member, so the probe must still exist
  // when the coroutine resumes; an empty check counts as no such input source.
  const bool japanese = japaneseInputSource_ ? japaneseInputSource_() : false;
  co_return snapshotFrom(found.access, found.onBattery, japanese, signalingReachable, serviceAvailable,
                         versionCompatible, found.hasAccessibilityBus);
}

}  // namespace vesk::host
