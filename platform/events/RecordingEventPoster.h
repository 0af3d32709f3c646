#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/runtime/ThreadAnnotations.h"
#include "platform/events/EventPoster.h"

namespace vesk::platform::events {

// The stand-in for the window system: keeps every event posted, in order, with every field the
// host set, and fails the posts a test asks it to fail. Thread-safe.
class RecordingEventPoster final : public EventPoster {
 public:
  using FailurePredicate = std::function<bool(const SyntheticEvent&)>;

  bool post(const SyntheticEvent& event) override;
  std::optional<EventLocation> pointerLocation() override;
  void discardQueuedText() override;

  // Script. A failed post is not recorded.
  void setPointerLocation(std::optional<EventLocation> location);
  // The next `count` posts fail.
  void failNext(std::size_t count);
  // Every post for which `predicate` is true fails (none clears it).
  void failWhen(FailurePredicate predicate);

  std::vector<SyntheticEvent> events() const;
  // Removes and returns what was recorded so far.
  std::vector<SyntheticEvent> takeEvents();
  std::size_t failedCount() const;
  // How often queued text was discarded, and how many events had been posted at the last time.
  std::size_t discardCount() const;
  std::size_t eventsBeforeLastDiscard() const;
  // How often the pointer's location was read.
  std::size_t pointerReads() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<SyntheticEvent> events_ VESK_GUARDED_BY(mutex_);
  std::optional<EventLocation> pointer_ VESK_GUARDED_BY(mutex_) = EventLocation{};
  std::size_t failNext_ VESK_GUARDED_BY(mutex_) = 0;
  std::size_t failed_ VESK_GUARDED_BY(mutex_) = 0;
  std::size_t discards_ VESK_GUARDED_BY(mutex_) = 0;
  std::size_t eventsBeforeLastDiscard_ VESK_GUARDED_BY(mutex_) = 0;
  std::size_t pointerReads_ VESK_GUARDED_BY(mutex_) = 0;
  FailurePredicate failWhen_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::platform::events
