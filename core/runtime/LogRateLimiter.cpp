/*
 * Counts records per key in windows that open with a record of that key, not on a fixed grid.
 * Refused records add to a count that is handed out once, by the next admitted record or by
 * takeEnded, whichever comes first; one mutex guards the table throughout.
 */
#include "core/runtime/LogRateLimiter.h"

#include <utility>

namespace vesk::runtime {

LogRateLimiter::Verdict LogRateLimiter::admit(std::string_view key, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(std::string(key));
  if (it == windows_.end()) {
    if (windows_.size() >= kMaximumKeys) forgetEnded(now);
    // Every key in a full table is busy: a new one is written, but not remembered.
    if (windows_.size() >= kMaximumKeys) return {true, 0, {}};
    it = windows_.emplace(std::string(key), Window{now, 0, 0}).first;
  }
  Window& window = it->second;
  // The left-out count survives the restart: of 60 records in one window 50 are written, and the
  // first after it carries the other 10.
  if (now - window.start >= kWindow) {
    window.start = now;
    window.written = 0;
  }
  if (window.written >= kRecordsPerWindow) {
    ++window.leftOut;
    return {false, 0, window.start + kWindow};
  }
  ++window.written;
  return {true, std::exchange(window.leftOut, 0), {}};
}

std::vector<LogRateLimiter::Ended> LogRateLimiter::takeEnded(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::vector<Ended> ended;
  for (auto& [key, window] : windows_) {
    // Zeroing the count keeps admit from reporting it again and lets forgetEnded drop the key.
    if (window.leftOut > 0 && now - window.start >= kWindow) ended.push_back({key, std::exchange(window.leftOut, 0)});
  }
  return ended;
}

std::optional<std::chrono::steady_clock::time_point> LogRateLimiter::nextReportAt() {
  std::lock_guard lock(mutex_);
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const auto& [key, window] : windows_) {
    if (window.leftOut > 0 && (!next || window.start + kWindow < *next)) next = window.start + kWindow;
  }
  return next;
}

// Runs under the lock admit holds; locking the mutex again here would deadlock.
void LogRateLimiter::forgetEnded(std::chrono::steady_clock::time_point now) {
  for (auto it = windows_.begin(); it != windows_.end();) {
    // A key with records left out is kept until it reports them.
    if (now - it->second.start >= kWindow && it->second.leftOut == 0) {
      it = windows_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vesk::runtime
