/*
 * Keeps call lines in the order they were recorded, behind one mutex. Each method holds the lock
 * for its whole run, and the list readers return copies, so a result is a snapshot that later
 * records or a clear do not change.
 */
#include "platform/webrtc/fake/FakeCallLog.h"

#include <algorithm>

namespace vesk::platform::webrtc {

void FakeCallLog::record(std::string line) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(line));
}

std::vector<std::string> FakeCallLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> FakeCallLog::entriesStartingWith(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> matching;
  for (const auto& entry : entries_) {
    // substr stops at the entry's end, so an entry shorter than the prefix simply compares
    // unequal. An empty prefix matches every entry.
    if (std::string_view(entry).substr(0, prefix.size()) == prefix) matching.push_back(entry);
  }
  return matching;
}

bool FakeCallLog::contains(std::string_view line) const {
  std::lock_guard lock(mutex_);
  // Compares whole lines: "setLocalDescription" does not find "setLocalDescription offer".
  return std::find(entries_.begin(), entries_.end(), line) != entries_.end();
}

void FakeCallLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace vesk::platform::webrtc
