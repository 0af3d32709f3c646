#pragma once

#include <cstdint>
#include <optional>

#include "Vesk_Desktop_Host/session/SessionDisplaySizing.h"
#include "core/input/desktop/DesktopDisplayDriver.h"
#include "core/input/desktop/DisplaySizingSession.h"
#include "core/runtime/Logger.h"
#include "core/runtime/PreferencesStore.h"

namespace vesk::host {

// Display sizing over the platform's display driver. A mode set through RandR stays after the
// process ends, so every lease is also recorded in the host's settings while it is held: a host
// that ended without giving the mode back (a crash, a kill) gives it back on its next start, and
// a lease still held when this object goes is given back then. Main thread.
class LeasedDisplaySizing final : public SessionDisplaySizing {
 public:
  // The settings key of the recorded lease: "display", "originalMode", "appliedMode",
  // "originalWidth", "originalHeight".
  static constexpr const char* kLeaseKey = "vesk.displaySizing.lease";

  // `driver` and `store` are borrowed and outlive this object.
  LeasedDisplaySizing(input::DesktopDisplayDriver& driver, runtime::PreferencesStore& store)
      : driver_(driver), store_(store), session_(driver) {}
  ~LeasedDisplaySizing() override;
  LeasedDisplaySizing(const LeasedDisplaySizing&) = delete;
  LeasedDisplaySizing& operator=(const LeasedDisplaySizing&) = delete;

  // Gives back the mode of a lease an earlier run recorded and never gave back. The user's own
  // change since then wins (`externallyChanged`, the display is left alone); a display that
  // cannot be set back keeps the record for the next start (`restoreFailed`); `off` when there
  // was nothing to give back or it is back.
  DisplaySizingStatus restoreRecorded();

  DisplaySizingStatus apply(std::uint32_t display, bool enabled, std::int64_t viewportWidth, std::int64_t viewportHeight,
                            bool preferAspect) override;
  DisplaySizingStatus restore() override;
  std::optional<std::uint32_t> currentModeID(std::uint32_t display) override;

 private:
  // Writes the session's lease to the settings, or removes the record when it holds none.
  void recordLease();

  input::DesktopDisplayDriver& driver_;
  runtime::PreferencesStore& store_;
  input::DisplaySizingSession session_;
  std::optional<input::DisplaySizingSession::Lease> recorded_;
  runtime::Logger logger_{"DisplaySizing"};
};

}  // namespace vesk::host
