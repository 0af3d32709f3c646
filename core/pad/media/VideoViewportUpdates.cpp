#include "core/pad/media/VideoViewportUpdates.h"

namespace vesk::media {

VideoViewportUpdates::VideoViewportUpdates(runtime::Executor& mainExecutor, std::chrono::microseconds delay)
    : mainExecutor_(mainExecutor), delay_(delay), self_(std::make_shared<VideoViewportUpdates*>(this)) {}

VideoViewportUpdates::~VideoViewportUpdates() { cancel(); }

void VideoViewportUpdates::schedule(Action action) {
  cancel();
  // The id is known only once posted; the job reads it through this shared slot.
  auto id = std::make_shared<runtime::TimerId>(0);
  std::weak_ptr<VideoViewportUpdates*> weakSelf = self_;
  *id = mainExecutor_.postAfter(delay_, [weakSelf, id, action = std::move(action)] {
    const auto self = weakSelf.lock();
    if (!self) return;
    VideoViewportUpdates& updates = **self;
    // A job replaced or cancelled after it was already dequeued must not run.
    if (updates.task_ != *id) return;
    updates.task_.reset();
    action();
  });
  task_ = *id;
}

void VideoViewportUpdates::cancel() {
  if (!task_) return;
  mainExecutor_.cancel(*task_);
  task_.reset();
}

}  // namespace vesk::media
