/*
 * Changes a display's mode under a lease and mirrors that lease in the settings store. `apply` and
 * `restore` go to the session, whose switches come back through `WriteAheadDriver::setMode`, which
 * writes the record before the real driver acts; `recordLease` then brings the record in line with
 * the lease the session ended up with. `restoreRecorded` takes another path: it reads an earlier
 * run's record and calls the real driver directly, so it must run before an `apply` overwrites
 * that record.
 */
#include "Vesk_Desktop_Host/session/adapters/LeasedDisplaySizing.h"

#include <string>

namespace vesk::host {
namespace {

// A missing key and a value that is not an integer both end as no value, so the caller needs one
// check for either.
std::optional<std::int64_t> integer(const runtime::PropertyValue::Dictionary& record, const std::string& key) {
  const auto found = record.find(key);
  if (found == record.end()) return std::nullopt;
  return found->second.integerValue();
}

// Guards the casts to 32 bits: 4294967296 would otherwise wrap to 0 and could name a different
// display or mode.
bool isUnsigned32(std::optional<std::int64_t> value) { return value && *value >= 0 && *value <= 0xFFFFFFFFLL; }

}  // namespace

LeasedDisplaySizing::~LeasedDisplaySizing() {
  if (!session_.lease()) return;
  if (restore() == DisplaySizingStatus::restoreFailed) logger_.error("display_sizing_restore_failed");
}

DisplaySizingStatus LeasedDisplaySizing::apply(std::uint32_t display, bool enabled, std::int64_t viewportWidth,
                                               std::int64_t viewportHeight, bool preferAspect) {
  const DisplaySizingStatus status = session_.apply(display, enabled, viewportWidth, viewportHeight, preferAspect);
  // Runs whatever the status is, since a failed switch may have left a record written ahead that
  // no lease backs.
  recordLease();
  return status;
}

DisplaySizingStatus LeasedDisplaySizing::restore() {
  const DisplaySizingStatus status = session_.restore();
  recordLease();
  return status;
}

std::optional<std::uint32_t> LeasedDisplaySizing::currentModeID(std::uint32_t display) {
  const std::optional<input::DesktopDisplayMode> mode = driver_.currentMode(display);
  if (!mode) return std::nullopt;
  return mode->id;
}

bool LeasedDisplaySizing::WriteAheadDriver::setMode(input::DisplayID display, std::uint32_t modeID) {
  LeasedDisplaySizing& owner = owner_;
  std::optional<input::DesktopDisplayMode> original;
  // While a lease is held the current mode is already the applied one, so the original must come
  // from the lease. Going from 101 to 102 and then to 103 keeps 101 as the mode to give back.
  if (const auto& lease = owner.session_.lease(); lease && lease->display == display) {
    original = lease->original;
  } else {
    original = owner.driver_.currentMode(display);
  }
  // Giving the original mode back needs no record: a kill during it leaves the old record, which
  // the next start finds already given back or still to give back.
  if (original && original->id != modeID) {
    // A failed write does not stop the switch; `recordLease` tries again once the session has
    // answered.
    if (owner.writeRecord(display, *original, modeID)) owner.writtenAhead_ = true;
  }
  return owner.driver_.setMode(display, modeID);
}

bool LeasedDisplaySizing::writeRecord(std::uint32_t display, const input::DesktopDisplayMode& original,
                                      std::uint32_t applied) {
  runtime::PropertyValue::Dictionary record;
  record["display"] = static_cast<std::int64_t>(display);
  record["originalMode"] = static_cast<std::int64_t>(original.id);
  record["appliedMode"] = static_cast<std::int64_t>(applied);
  // The size goes along with the identifier so that `restoreRecorded` can tell whether the
  // identifier still means the same mode.
  record["originalWidth"] = original.width;
  record["originalHeight"] = original.height;
  if (store_.set(kLeaseKey, std::move(record))) return true;
  // The lease still holds in this run; only a crash would now leave the mode behind.
  logger_.error("display_sizing_record_failed");
  return false;
}

void LeasedDisplaySizing::recordLease() {
  const std::optional<input::DisplaySizingSession::Lease>& lease = session_.lease();
  // Comparing with `recorded_` is not enough after a write ahead: if the switch failed, both are
  // empty while the store holds a record that must be removed.
  if (lease == recorded_ && !writtenAhead_) return;
  writtenAhead_ = false;
  if (!lease) {
    if (store_.remove(kLeaseKey)) {
      // `recorded_` changes only after the store has accepted the change, here and in the write
      // below.
      recorded_.reset();
    } else {
      logger_.error("display_sizing_record_failed");
    }
    return;
  }
  if (writeRecord(lease->display, lease->original, lease->applied.id)) recorded_ = lease;
}

DisplaySizingStatus LeasedDisplaySizing::restoreRecorded() {
  const std::optional<runtime::PropertyValue> stored = store_.get(kLeaseKey);
  if (!stored) return DisplaySizingStatus::off;
  const runtime::PropertyValue::Dictionary* record = stored->dictionaryValue();
  const auto display = record ? integer(*record, "display") : std::nullopt;
  const auto original = record ? integer(*record, "originalMode") : std::nullopt;
  const auto applied = record ? integer(*record, "appliedMode") : std::nullopt;
  const auto width = record ? integer(*record, "originalWidth") : std::nullopt;
  const auto height = record ? integer(*record, "originalHeight") : std::nullopt;
  // Ends a case that needs no further attempt. A failed removal is ignored, which leaves the
  // record to be judged again at the next start.
  const auto forget = [this](DisplaySizingStatus status) {
    (void)store_.remove(kLeaseKey);
    return status;
  };
  // Past this check all five values are present, so the dereferences below are valid.
  if (!isUnsigned32(display) || !isUnsigned32(original) || !isUnsigned32(applied) || !width || !height) {
    logger_.error("display_sizing_record_unreadable");
    return forget(DisplaySizingStatus::off);
  }
  const auto displayID = static_cast<std::uint32_t>(*display);
  const std::optional<input::DesktopDisplayMode> current = driver_.currentMode(displayID);
  if (!current) {
    logger_.error("display_sizing_restore_failed");
    return DisplaySizingStatus::restoreFailed;
  }
  // Compared before the applied mode, so a record with 101 as both original and applied ends here
  // without a switch.
  if (current->id == static_cast<std::uint32_t>(*original)) return forget(DisplaySizingStatus::off);
  // Someone chose another mode since the lease was taken: theirs stands.
  if (current->id != static_cast<std::uint32_t>(*applied)) return forget(DisplaySizingStatus::externallyChanged);
  // Mode identifiers belong to one run of the display server: the recorded one counts only while
  // it still names a mode of the recorded size.
  bool offered = false;
  for (const input::DesktopDisplayMode& mode : driver_.modes(displayID)) {
    offered = offered || (mode.id == static_cast<std::uint32_t>(*original) && mode.width == *width &&
                          mode.height == *height);
  }
  // A record of 103 at 1280x720 is dropped when 103 now names a 1600x900 mode.
  if (!offered) return forget(DisplaySizingStatus::externallyChanged);
  const bool back = driver_.setMode(displayID, static_cast<std::uint32_t>(*original));
  // The driver's own answer is not enough: the mode is read back, and the record goes only once
  // the original is seen in place.
  const std::optional<input::DesktopDisplayMode> after = driver_.currentMode(displayID);
  if (!back || !after || after->id != static_cast<std::uint32_t>(*original)) {
    logger_.error("display_sizing_restore_failed");
    return DisplaySizingStatus::restoreFailed;
  }
  logger_.notice("display_sizing_recorded_mode_restored display=%ld mode=%ld", *display, *original);
  return forget(DisplaySizingStatus::off);
}

}  // namespace vesk::host
