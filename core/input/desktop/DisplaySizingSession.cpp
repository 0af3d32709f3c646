#include "core/input/desktop/DisplaySizingSession.h"

#include "core/input/desktop/DisplaySizingPolicy.h"

namespace vesk::input {

DisplaySizingStatus DisplaySizingSession::apply(DisplayID display, bool enabled, std::int64_t viewportWidth,
                                                std::int64_t viewportHeight, bool preferAspect) {
  // A lease on a display that has gone (its monitor unplugged or switched off) while another one
  // is shown has nothing left to give back: a monitor that comes back takes the mode the system
  // picks for it. Kept, it would answer every later request with `restoreFailed`.
  if (lease_ && lease_->display != display && !driver_.currentMode(lease_->display)) lease_.reset();
  if (!enabled) return restore();
  if (externallyOverridden_) return finish(DisplaySizingStatus::externallyChanged);
  if (lease_ && lease_->display != display) {
    if (restore() == DisplaySizingStatus::restoreFailed) return DisplaySizingStatus::restoreFailed;
  }

  const std::optional<DesktopDisplayMode> current = driver_.currentMode(display);
  if (!current) return finish(DisplaySizingStatus::unavailable);
  if (lease_ && current->id != lease_->applied.id) {
    lease_.reset();
    externallyOverridden_ = true;
    return finish(DisplaySizingStatus::externallyChanged);
  }

  const DesktopDisplayMode reference = lease_ ? lease_->original : *current;
  const std::vector<DesktopDisplayMode> modes = driver_.modes(display);
  const std::optional<DesktopDisplayMode> chosen =
      DisplaySizingPolicy::selectMode(modes, reference, viewportWidth, viewportHeight, preferAspect);
  if (!chosen) return finish(DisplaySizingStatus::unavailable);
  if (chosen->id == current->id) {
    return finish(DisplaySizingPolicy::fitStatus(*chosen, viewportWidth, viewportHeight));
  }

  if (!driver_.setMode(display, chosen->id)) return finish(DisplaySizingStatus::failed);
  lease_ = Lease{display, reference, *chosen};
  const std::optional<DesktopDisplayMode> now = driver_.currentMode(display);
  if (now && now->id == chosen->id) {
    return finish(DisplaySizingPolicy::fitStatus(*chosen, viewportWidth, viewportHeight));
  }
  // The display accepted the change but does not show it: undo what can be undone.
  (void)restore();
  return finish(DisplaySizingStatus::failed);
}

DisplaySizingStatus DisplaySizingSession::restore() {
  externallyOverridden_ = false;
  if (!lease_) return finish(DisplaySizingStatus::off);

  const std::optional<DesktopDisplayMode> current = driver_.currentMode(lease_->display);
  if (!current) return finish(DisplaySizingStatus::restoreFailed);
  if (current->id != lease_->applied.id) {
    lease_.reset();
    return finish(DisplaySizingStatus::externallyChanged);
  }
  if (lease_->applied.id == lease_->original.id) {
    lease_.reset();
    return finish(DisplaySizingStatus::off);
  }
  if (!driver_.setMode(lease_->display, lease_->original.id)) return finish(DisplaySizingStatus::restoreFailed);
  const std::optional<DesktopDisplayMode> now = driver_.currentMode(lease_->display);
  if (now && now->id == lease_->original.id) {
    lease_.reset();
    return finish(DisplaySizingStatus::off);
  }
  return finish(DisplaySizingStatus::restoreFailed);
}

}  // namespace vesk::input
