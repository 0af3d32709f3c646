#pragma once

#include <cstdint>
#include <optional>

#include "core/input/desktop/DesktopDisplayDriver.h"
#include "core/input/desktop/DisplaySizingStatus.h"

namespace vesk::input {

// Fits the captured display to the tablet while asked to, holds a lease on that change and puts
// the user's own mode back afterwards. The user's own change always wins: when the display no
// longer shows the mode this session set, the lease is dropped without touching the display and
// `externallyChanged` is reported until sizing is turned off. One thread at a time (the thread
// its driver is called on).
class DisplaySizingSession {
 public:
  // The change this session made and must undo.
  struct Lease {
    DisplayID display = 0;
    DesktopDisplayMode original;  // the mode before this session changed anything
    DesktopDisplayMode applied;   // the mode this session set

    friend bool operator==(const Lease&, const Lease&) = default;
  };

  // `driver` is borrowed and must outlive the session.
  explicit DisplaySizingSession(DesktopDisplayDriver& driver) : driver_(driver) {}
  DisplaySizingSession(const DisplaySizingSession&) = delete;
  DisplaySizingSession& operator=(const DisplaySizingSession&) = delete;

  // One video-profile request: `enabled` is its match-display flag, the viewport is in points.
  // A lease on another display is restored first; when that fails, `display` is left alone. A
  // lease on another display that has no mode any more (gone) ends without a restore.
  DisplaySizingStatus apply(DisplayID display, bool enabled, std::int64_t viewportWidth, std::int64_t viewportHeight,
                            bool preferAspect);
  // Puts the original mode back. `restoreFailed` keeps the lease so that a later call can retry.
  DisplaySizingStatus restore();

  DisplaySizingStatus status() const { return status_; }
  const std::optional<Lease>& lease() const { return lease_; }
  bool externallyOverridden() const { return externallyOverridden_; }

 private:
  DisplaySizingStatus finish(DisplaySizingStatus status) {
    status_ = status;
    return status;
  }

  DesktopDisplayDriver& driver_;
  std::optional<Lease> lease_;
  bool externallyOverridden_ = false;
  DisplaySizingStatus status_ = DisplaySizingStatus::off;
};

}  // namespace vesk::input
