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
// process ends, so every lease is also recorded in the host's settings while it is held, and
// written before the display is switched: a host that ended without giving the mode back (a
// crash, a kill, even between the switch and the session's answer) gives it back on its next
// start, and a lease still held when this object goes is given back then. Every call waits for
// the display server: the host makes and calls it on one thread that is not the main thread
// (see QueuedDisplaySizing), and destroys it there.
class LeasedDisplaySizing final {
 public:
  // The settings key of the recorded lease: "display", "originalMode", "appliedMode",
  // "originalWidth", "originalHeight".
  static constexpr const char* kLeaseKey = "vesk.displaySizing.lease";

  // `driver` and `store` are borrowed and outlive this object.
  LeasedDisplaySizing(input::DesktopDisplayDriver& driver, runtime::PreferencesStore& store)
      : driver_(driver), store_(store), writeAhead_(*this), session_(writeAhead_) {}
  ~LeasedDisplaySizing();
  LeasedDisplaySizing(const LeasedDisplaySizing&) = delete;
  LeasedDisplaySizing& operator=(const LeasedDisplaySizing&) = delete;

  // Gives back the mode of a lease an earlier run recorded and never gave back. The user's own
  // change since then wins (`externallyChanged`, the display is left alone); a display that
  // cannot be set back keeps the record for the next start (`restoreFailed`); `off` when there
  // was nothing to give back or it is back.
  DisplaySizingStatus restoreRecorded();

  // As `SessionDisplaySizing`, answered at once.
  DisplaySizingStatus apply(std::uint32_t display, bool enabled, std::int64_t viewportWidth, std::int64_t viewportHeight,
                            bool preferAspect);
  DisplaySizingStatus restore();
  std::optional<std::uint32_t> currentModeID(std::uint32_t display);

 private:
  // The driver as the session sees it: every switch away from the display's original mode is
  // recorded before it is made.
  class WriteAheadDriver final : public input::DesktopDisplayDriver {
   public:
    explicit WriteAheadDriver(LeasedDisplaySizing& owner) : owner_(owner) {}
    std::optional<input::DesktopDisplayMode> currentMode(input::DisplayID display) override {
      return owner_.driver_.currentMode(display);
    }
    std::vector<input::DesktopDisplayMode> modes(input::DisplayID display) override {
      return owner_.driver_.modes(display);
    }
    bool setMode(input::DisplayID display, std::uint32_t modeID) override;

   private:
    LeasedDisplaySizing& owner_;
  };

  // Writes the session's lease to the settings, or removes the record when it holds none.
  void recordLease();
  bool writeRecord(std::uint32_t display, const input::DesktopDisplayMode& original, std::uint32_t applied);

  input::DesktopDisplayDriver& driver_;
  runtime::PreferencesStore& store_;
  WriteAheadDriver writeAhead_;
  input::DisplaySizingSession session_;
  std::optional<input::DisplaySizingSession::Lease> recorded_;
  // A record written ahead of a switch that the session's lease has not confirmed yet.
  bool writtenAhead_ = false;
  runtime::Logger logger_{"DisplaySizing"};
};

}  // namespace vesk::host
