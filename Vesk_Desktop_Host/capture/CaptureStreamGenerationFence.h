#pragma once

#include <mutex>
#include <optional>

#include "core/runtime/ThreadAnnotations.h"
#include "platform/capture/CaptureTypes.h"

namespace vesk::host {

// Names the one stream whose callbacks are honoured. A callback counts only when an identity is
// set and equals the calling stream's, so a restart never has to drain the old stream's queue.
class CaptureStreamGenerationFence {
 public:
  void activate(platform::capture::CaptureStreamID stream) {
    std::lock_guard lock(mutex_);
    activeIdentity_ = stream;
  }
  // Clears the identity only when it still names `stream`.
  void clearIfActive(platform::capture::CaptureStreamID stream) {
    std::lock_guard lock(mutex_);
    if (activeIdentity_ == stream) activeIdentity_.reset();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    activeIdentity_.reset();
  }
  bool admits(platform::capture::CaptureStreamID stream) const {
    std::lock_guard lock(mutex_);
    return activeIdentity_.has_value() && *activeIdentity_ == stream;
  }
  std::optional<platform::capture::CaptureStreamID> activeIdentity() const {
    std::lock_guard lock(mutex_);
    return activeIdentity_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<platform::capture::CaptureStreamID> activeIdentity_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::host
