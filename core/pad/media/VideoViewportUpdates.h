#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/runtime/Executor.h"

namespace vesk::media {

// Debounces viewport changes on the main thread: each `schedule` replaces the pending update,
// so only the last update of a burst runs, one `delay` after it was scheduled. Main thread
// only: `schedule`, `cancel` and the delayed action all run there.
class VideoViewportUpdates {
 public:
  using Action = std::function<void()>;

  // `mainExecutor` runs the delayed actions and must outlive this object.
  VideoViewportUpdates(runtime::Executor& mainExecutor, std::chrono::microseconds delay);
  // A pending action never runs once the object is gone.
  ~VideoViewportUpdates();
  VideoViewportUpdates(const VideoViewportUpdates&) = delete;
  VideoViewportUpdates& operator=(const VideoViewportUpdates&) = delete;

  // Already false while the action runs, so the action may schedule again.
  bool hasPendingUpdate() const { return task_.has_value(); }
  void schedule(Action action);
  void cancel();

  std::chrono::microseconds delay() const { return delay_; }

 private:
  runtime::Executor& mainExecutor_;
  std::chrono::microseconds delay_;
  std::optional<runtime::TimerId> task_;
  // The delayed job holds this only weakly: it tells whether the object still exists.
  std::shared_ptr<VideoViewportUpdates*> self_;
};

}  // namespace vesk::media
