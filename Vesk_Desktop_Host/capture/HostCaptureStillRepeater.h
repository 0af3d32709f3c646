#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "core/runtime/Clock.h"
#include "core/runtime/SerialQueue.h"
#include "core/runtime/ThreadAnnotations.h"

namespace vesk::host {

// Keeps the video stream alive on a still screen. The capture delivers nothing while nothing
// changes, and a receiver that gets no decodable picture for a few seconds while packets still
// arrive takes its stream for broken and asks for a key frame, again and again, each answered by
// a full key frame bursting into an otherwise idle link. So once a whole interval has passed
// since the last delivered frame, the last picture is given again (an unchanged picture encodes
// to almost nothing), and again each interval while the screen stays still.
//
// Nothing is repeated before the first frame delivered since `start`: a picture of a former
// stream or display is never given again. After `stop` nothing is repeated at all.
//
// Made with `make` and held by shared_ptr, because its timer holds it weakly. `queue` and `clock`
// outlive it. The repeat always runs on `queue`, outside the lock.
class HostCaptureStillRepeater : public std::enable_shared_from_this<HostCaptureStillRepeater> {
 public:
  using Repeat = std::function<void()>;

  // Well under the few seconds after which a receiver asks for a key frame, and under the one
  // second over which the stack measures its send rate, so that the rate it spaces its RTCP
  // reports by stays current on a still screen instead of being measured again over the first
  // milliseconds of the next motion.
  static constexpr std::chrono::microseconds kInterval{500'000};

  static std::shared_ptr<HostCaptureStillRepeater> make(runtime::SerialQueue& queue, const runtime::Clock& clock) {
    return std::shared_ptr<HostCaptureStillRepeater>(new HostCaptureStillRepeater(queue, clock));
  }

  ~HostCaptureStillRepeater() {
    if (timer_ != 0) queue_.cancel(timer_);
  }
  HostCaptureStillRepeater(const HostCaptureStillRepeater&) = delete;
  HostCaptureStillRepeater& operator=(const HostCaptureStillRepeater&) = delete;

  // Starts a new generation that repeats through `repeat`, with no frame delivered yet. Any
  // thread; runs synchronously on `queue` (in place when called there). Must not be called from
  // code that `queue` waits for.
  void start(Repeat repeat) {
    queue_.sync([&] {
      cancelTimer();
      std::uint64_t g = 0;
      {
        std::lock_guard lock(mutex_);
        g = ++generation_;
        repeat_ = std::move(repeat);
        lastDeliveryMicros_ = 0;
      }
      schedule(g, kInterval);
    });
  }

  // Starts a new generation that repeats nothing. As `start`.
  void stop() {
    queue_.sync([&] {
      cancelTimer();
      std::lock_guard lock(mutex_);
      ++generation_;
      repeat_ = Repeat();
      lastDeliveryMicros_ = 0;
    });
  }

  // A frame reached the source now. Any thread; never waits for `queue`.
  void delivered() {
    const std::uint64_t now = clock_.nowMicros();
    std::lock_guard lock(mutex_);
    if (repeat_) lastDeliveryMicros_ = now == 0 ? 1 : now;
  }

  // On `queue` only (tests read it there).
  bool timerRunning() const { return timer_ != 0; }

 private:
  HostCaptureStillRepeater(runtime::SerialQueue& queue, const runtime::Clock& clock) : queue_(queue), clock_(clock) {}

  void cancelTimer() {
    if (timer_ == 0) return;
    queue_.cancel(timer_);
    timer_ = 0;
  }

  void schedule(std::uint64_t g, std::chrono::microseconds delay) {
    timer_ = queue_.postAfter(delay, std::chrono::microseconds(0), [weak = weak_from_this(), g] {
      if (auto self = weak.lock()) self->tick(g);
    });
  }

  // One timer at a time: each tick plans the next for one interval after the last delivery.
  void tick(std::uint64_t g) {
    timer_ = 0;
    const std::uint64_t now = clock_.nowMicros();
    const auto interval = static_cast<std::uint64_t>(kInterval.count());
    Repeat repeat;
    std::uint64_t wait = interval;
    {
      std::lock_guard lock(mutex_);
      if (g != generation_ || !repeat_) return;
      const std::uint64_t last = lastDeliveryMicros_;
      if (last != 0 && now >= last && now - last >= interval) {
        repeat = repeat_;
        lastDeliveryMicros_ = now == 0 ? 1 : now;
      } else if (last != 0 && now >= last) {
        wait = interval - (now - last);
      }
    }
    if (repeat) repeat();
    schedule(g, std::chrono::microseconds(wait));
  }

  runtime::SerialQueue& queue_;
  const runtime::Clock& clock_;
  runtime::TimerId timer_ = 0;  // on `queue_` only

  mutable std::mutex mutex_;
  Repeat repeat_ VESK_GUARDED_BY(mutex_);
  // Uptime of the last delivered or repeated frame; zero while none since `start`.
  std::uint64_t lastDeliveryMicros_ VESK_GUARDED_BY(mutex_) = 0;
  std::uint64_t generation_ VESK_GUARDED_BY(mutex_) = 0;
};

}  // namespace vesk::host
