#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "core/runtime/Executor.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/capture/ScreenCapture.h"

namespace vesk::platform::capture {

// A capture facility whose every call that reaches the window system runs on `queue`, never on
// the caller's thread: reading the displays and starting, stopping and reconfiguring streams all
// wait for the display server, which may answer slowly or not at all. Each call answers within
// `budget` on `timers`' clock: one the facility has not answered by then completes with
// `cancelled`, and its late answer is dropped. Calls keep their order, as they run one at a time
// on the queue.
//
// `mainDisplayID` waits for nothing: it answers the main display of the last list read (the
// facility lists the main display first), none before the first one.
//
// Completions run on the queue's thread (or `timers`' for a budget that ran out); the facility
// and the streams it made are released on the queue.
class QueuedScreenCapture final : public ScreenCapture {
 public:
  static constexpr std::chrono::milliseconds kDefaultBudget{3000};

  // `queue` and `timers` are borrowed and outlive this object and its streams; `queue` runs each
  // job it was given, or drops it when it ends, which releases what the job holds.
  QueuedScreenCapture(std::shared_ptr<ScreenCapture> facility, runtime::Executor& queue, runtime::Executor& timers,
                      std::chrono::milliseconds budget = kDefaultBudget);
  ~QueuedScreenCapture() override;
  QueuedScreenCapture(const QueuedScreenCapture&) = delete;
  QueuedScreenCapture& operator=(const QueuedScreenCapture&) = delete;

  void getShareableContent(ShareableContentCompletion completion) override;
  std::optional<CaptureDisplayID> mainDisplayID() override;
  std::shared_ptr<CaptureStream> makeStream(const CaptureContentFilter& filter,
                                            const CaptureStreamConfiguration& configuration,
                                            std::weak_ptr<CaptureStreamDelegate> delegate) override;

 private:
  class Stream;

  std::shared_ptr<ScreenCapture> facility_;
  runtime::Executor& queue_;
  runtime::Executor& timers_;
  const std::chrono::milliseconds budget_;
  // Shared with the jobs that read the list.
  struct Main {
    std::mutex mutex;
    std::optional<CaptureDisplayID> displayID VESK_GUARDED_BY(mutex);
  };
  std::shared_ptr<Main> main_ = std::make_shared<Main>();
};

}  // namespace vesk::platform::capture
