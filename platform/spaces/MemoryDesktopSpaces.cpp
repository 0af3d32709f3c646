/*
 * Answers reads from a desktop list guarded by one mutex; selections and replacements change that
 * list. Both release the lock before the handler is called, on the thread that made the change.
 * Selections and topology reads are recorded for later inspection.
 */
#include "platform/spaces/MemoryDesktopSpaces.h"

namespace vesk::platform::spaces {

std::optional<runtime::PropertyValue::Array> MemoryDesktopSpaces::copyManagedDisplaySpaces() {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (!desktops_) return std::nullopt;
  return desktops_->managedDisplaySpaces();
}

std::uint64_t MemoryDesktopSpaces::activeSpace() {
  std::lock_guard lock(mutex_);
  // Wins even when there are no desktops, and an obeyed selection leaves it in place.
  if (activeOverride_) return *activeOverride_;
  return desktops_ ? DesktopList::spaceID(desktops_->current) : 0;
}

bool MemoryDesktopSpaces::selectSpace(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    selections_.push_back(id);
    // A refused id is already recorded by now; with 4 desktops, 1 to 4 pass.
    if (!desktops_ || id == 0 || id > desktops_->count) return false;
    if (!obey_) return true;
    desktops_->current = static_cast<std::uint32_t>(id - 1);
  }
  // Reached even when that desktop was already the current one.
  notify();
  return true;
}

void MemoryDesktopSpaces::watchChanges(std::function<void()> onChange) {
  std::lock_guard lock(mutex_);
  onChange_ = std::move(onChange);
}

void MemoryDesktopSpaces::setDesktops(std::optional<DesktopList> desktops) {
  {
    std::lock_guard lock(mutex_);
    desktops_ = desktops;
  }
  notify();
}

void MemoryDesktopSpaces::setActiveSpaceOverride(std::optional<std::uint64_t> id) {
  std::lock_guard lock(mutex_);
  activeOverride_ = id;
}

void MemoryDesktopSpaces::setObeySelections(bool obey) {
  std::lock_guard lock(mutex_);
  obey_ = obey;
}

std::vector<std::uint64_t> MemoryDesktopSpaces::selections() const {
  std::lock_guard lock(mutex_);
  return selections_;
}

int MemoryDesktopSpaces::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

bool MemoryDesktopSpaces::watching() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(onChange_);
}

void MemoryDesktopSpaces::notify() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the handler can call back into this object without locking the mutex twice.
    handler = onChange_;
  }
  if (handler) handler();
}

}  // namespace vesk::platform::spaces
