/*
 * Stores posted events in memory and lets a test script failures and the pointer position. Every
 * method here holds the one mutex, so threads can share a poster; refused events are counted but
 * not recorded.
 */
#include "platform/events/RecordingEventPoster.h"

#include <utility>

namespace vesk::platform::events {

bool RecordingEventPoster::post(const SyntheticEvent& event) {
  std::lock_guard lock(mutex_);
  // Counted failures come first and bypass the predicate: after failNext(2), two posts fail
  // without failWhen_ being called.
  if (failNext_ > 0) {
    --failNext_;
    ++failed_;
    return false;
  }
  if (failWhen_ && failWhen_(event)) {
    ++failed_;
    return false;
  }
  events_.push_back(event);
  return true;
}

std::optional<EventLocation> RecordingEventPoster::pointerLocation() {
  std::lock_guard lock(mutex_);
  ++pointerReads_;
  return pointer_;
}

void RecordingEventPoster::discardQueuedText() {
  std::lock_guard lock(mutex_);
  ++discards_;
  // With 3 events recorded this becomes 3, the index of the next one posted; takeEvents and clear
  // do not reset it.
  eventsBeforeLastDiscard_ = events_.size();
}

std::size_t RecordingEventPoster::discardCount() const {
  std::lock_guard lock(mutex_);
  return discards_;
}

std::size_t RecordingEventPoster::eventsBeforeLastDiscard() const {
  std::lock_guard lock(mutex_);
  return eventsBeforeLastDiscard_;
}

std::size_t RecordingEventPoster::pointerReads() const {
  std::lock_guard lock(mutex_);
  return pointerReads_;
}

void RecordingEventPoster::setPointerLocation(std::optional<EventLocation> location) {
  std::lock_guard lock(mutex_);
  pointer_ = location;
}

void RecordingEventPoster::failNext(std::size_t count) {
  std::lock_guard lock(mutex_);
  // Replaces any failures still pending instead of adding to them.
  failNext_ = count;
}

void RecordingEventPoster::failWhen(FailurePredicate predicate) {
  std::lock_guard lock(mutex_);
  failWhen_ = std::move(predicate);
}

std::vector<SyntheticEvent> RecordingEventPoster::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<SyntheticEvent> RecordingEventPoster::takeEvents() {
  std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

std::size_t RecordingEventPoster::failedCount() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

// Pending failures, the predicate and the discard and pointer counters survive.
void RecordingEventPoster::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  failed_ = 0;
}

}  // namespace vesk::platform::events
