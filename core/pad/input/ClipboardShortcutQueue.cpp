/*
 * Queues clipboard shortcuts and decides, when a paste is admitted, whether the Mac needs the
 * tablet's text or only a paste key. Admission advances the projected revision
 * `macSourceRevision_` at once, so later pastes are judged as if everything queued had already
 * run. `beginNext` and `completeActive` then move `confirmedMacSourceRevision_` along behind it.
 * On failure the projection returns to the confirmed value, since the operations it counted on are
 * gone.
 */
#include "core/pad/input/ClipboardShortcutQueue.h"

namespace vesk::input {

// The active operation counts too: 15 waiting and one active make 16, which is full.
bool ClipboardShortcutQueue::isFull() const { return pendingCount() >= kMaximumOutstanding; }

ClipboardShortcutQueue::Admission ClipboardShortcutQueue::enqueueCopy(std::int64_t padRevision) {
  if (isFull()) return Admission::full;
  macSourceRevision_ = padRevision;
  waiting_.push_back({Copy{padRevision}, padRevision});
  return Admission::accepted;
}

ClipboardShortcutQueue::Admission ClipboardShortcutQueue::enqueueNativeKey(HIDUsage usage, std::int64_t padRevision) {
  if (isFull()) return Admission::full;
  if (usage == kCopyUsage || usage == kCutUsage) {
    macSourceRevision_ = padRevision;
    waiting_.push_back({NativeKey{usage}, padRevision});
  } else {
    // Other keys, the paste key included, leave the Mac's clipboard as it is, so the projected
    // revision stays.
    waiting_.push_back({NativeKey{usage}, std::nullopt});
  }
  return Admission::accepted;
}

ClipboardShortcutQueue::Admission ClipboardShortcutQueue::enqueuePaste(std::int64_t padRevision,
                                                                       const TextProvider& textProvider) {
  if (isFull()) return Admission::full;
  // After `markSynchronized(5)`, a paste at 5 queues only the key. A paste at 6 queues text and
  // sets the projection to 6, so a second paste at 6 is a key again. An unset projection matches
  // no revision.
  if (macSourceRevision_ == padRevision) {
    waiting_.push_back({NativeKey{kPasteUsage}, std::nullopt});
    return Admission::accepted;
  }
  // Calling an empty `std::function` would throw, so a missing provider counts as empty text.
  std::string text = textProvider ? textProvider() : std::string();
  if (text.empty()) return Admission::empty;
  if (text.size() > kMaximumPasteBytes) return Admission::tooLarge;
  waiting_.push_back({PasteIPad{std::move(text)}, padRevision});
  macSourceRevision_ = padRevision;
  return Admission::accepted;
}

std::optional<ClipboardShortcutQueue::Operation> ClipboardShortcutQueue::activeOperation() const {
  if (!activeEntry_) return std::nullopt;
  return activeEntry_->operation;
}

std::optional<ClipboardShortcutQueue::Operation> ClipboardShortcutQueue::beginNext() {
  if (activeEntry_ || waiting_.empty()) return std::nullopt;
  activeEntry_ = std::move(waiting_.front());
  waiting_.pop_front();
  // A paste is confirmed only once it has succeeded.
  if (!std::holds_alternative<PasteIPad>(activeEntry_->operation) && activeEntry_->sourceRevision) {
    confirmedMacSourceRevision_ = activeEntry_->sourceRevision;
  }
  return activeEntry_->operation;
}

bool ClipboardShortcutQueue::isActiveCopy(std::int64_t padRevision) const {
  if (!activeEntry_) return false;
  const auto* copy = std::get_if<Copy>(&activeEntry_->operation);
  return copy != nullptr && copy->padRevision == padRevision;
}

// Must run while the copy is still active, so before `completeActive`. If copy 7 becomes revision
// 8, stored 7s turn into 8 and a paste at 8 needs only the key; a projection already moved on by a
// later operation is left alone.
void ClipboardShortcutQueue::rebaseActiveCopy(std::int64_t oldRevision, std::int64_t newRevision) {
  if (!isActiveCopy(oldRevision)) return;
  if (macSourceRevision_ == oldRevision) macSourceRevision_ = newRevision;
  if (confirmedMacSourceRevision_ == oldRevision) confirmedMacSourceRevision_ = newRevision;
  for (Entry& entry : waiting_) {
    if (auto* copy = std::get_if<Copy>(&entry.operation); copy != nullptr && copy->padRevision == oldRevision) {
      copy->padRevision = newRevision;
    }
    if (entry.sourceRevision == oldRevision) entry.sourceRevision = newRevision;
  }
}

void ClipboardShortcutQueue::dropAfterFailure() {
  waiting_.clear();
  // A paste that did not finish may or may not have replaced the Mac's clipboard, so its content
  // counts as unknown and the next paste sends text.
  if (activeEntry_ && std::holds_alternative<PasteIPad>(activeEntry_->operation)) {
    confirmedMacSourceRevision_.reset();
  }
  macSourceRevision_ = confirmedMacSourceRevision_;
  activeEntry_.reset();
}

void ClipboardShortcutQueue::completeActive(bool succeeded) {
  if (!succeeded) {
    dropAfterFailure();
    return;
  }
  // Copies and cuts were already confirmed by `beginNext`; only a text paste waits for success.
  if (activeEntry_ && std::holds_alternative<PasteIPad>(activeEntry_->operation)) {
    confirmedMacSourceRevision_ = activeEntry_->sourceRevision;
  }
  activeEntry_.reset();
}

void ClipboardShortcutQueue::markSynchronized(std::int64_t revision) {
  // Setting the confirmed value as well keeps this knowledge through a `cancelAll` while idle.
  macSourceRevision_ = revision;
  confirmedMacSourceRevision_ = revision;
}

void ClipboardShortcutQueue::cancelAll() { dropAfterFailure(); }

void ClipboardShortcutQueue::reset() {
  waiting_.clear();
  activeEntry_.reset();
  macSourceRevision_.reset();
  confirmedMacSourceRevision_.reset();
}

}  // namespace vesk::input
