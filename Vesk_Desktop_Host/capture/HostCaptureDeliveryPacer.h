#pragma once

#include <chrono>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/runtime/Clock.h"
#include "core/runtime/SerialQueue.h"
#include "core/runtime/ThreadAnnotations.h"

namespace vesk::host {

// A frame the pacer can hold: it tells its source timestamp in nanoseconds.
template <class F>
concept HostCapturePacedFrame = std::copyable<F> && requires(const F& frame) {
  { frame.sourceTimestampNanoseconds } -> std::convertible_to<std::int64_t>;
};

// Turns an irregular stream of captured frames into deliveries on a steady cadence: only the
// newest submitted frame is held; a strict repeating timer on `queue` emits it once a period,
// repeats a frame that arrived within the last period when nothing newer came, and stops itself
// once capture goes quiet. A frame after a quiet spell goes out at once from its submission pass.
//
// A new configuration never loses the newest frame. A stream hands each change out once (a still
// screen reports nothing after it, and the first frame of new settings is the only whole picture
// it gives), so a held frame that has not gone out yet is the only copy of the picture: it goes on
// into the new generation and out at once, or, when the new generation is disabled, out through
// the old emitter before the pacer stops taking frames. `stop`, which comes only when the stream
// itself ends or is replaced by one that starts with a whole picture, forgets a held frame.
//
// Made with `make` and held by shared_ptr, because queued passes and ticks hold it weakly.
// `queue` and `clock` outlive the pacer. The emitter always runs on `queue`, outside the lock.
template <HostCapturePacedFrame Frame>
class HostCaptureDeliveryPacer : public std::enable_shared_from_this<HostCaptureDeliveryPacer<Frame>> {
 public:
  // (frame, delivery instant in uptime nanoseconds)
  using Emitter = std::function<void(const Frame&, std::int64_t)>;

  static constexpr std::uint64_t kInitialPeriodNanoseconds = 16'666'667;

  static std::shared_ptr<HostCaptureDeliveryPacer> make(runtime::SerialQueue& queue, const runtime::Clock& clock) {
    return std::shared_ptr<HostCaptureDeliveryPacer>(new HostCaptureDeliveryPacer(queue, clock));
  }

  ~HostCaptureDeliveryPacer() {
    if (timer_ != 0) queue_.cancel(timer_);
  }
  HostCaptureDeliveryPacer(const HostCaptureDeliveryPacer&) = delete;
  HostCaptureDeliveryPacer& operator=(const HostCaptureDeliveryPacer&) = delete;

  // The period of a rate clamped to 1 ... 120 frames per second, rounded to the nearest
  // nanosecond (halves away from zero).
  static std::uint64_t periodNanosecondsForRate(std::int64_t framesPerSecond) {
    const std::int64_t rate = framesPerSecond < 1 ? 1 : (framesPerSecond > 120 ? 120 : framesPerSecond);
    return static_cast<std::uint64_t>(std::llround(1e9 / static_cast<double>(rate)));
  }

  // Starts a new generation with these settings. The frame state is cleared, except that a held
  // frame not yet emitted goes on into an enabled generation (emitted from a submission pass at
  // once) or is emitted before a disabled one begins. Any thread; runs synchronously on `queue`
  // (in place when called there). Must not be called from code that `queue` waits for.
  void configure(bool enabled, std::int64_t framesPerSecond, Emitter emitter) {
    queue_.sync([&] {
      cancelTimer();
      // Before a disabled generation the held frame goes out through the old emitter, and so does
      // any frame submitted meanwhile: only once none is held does the pacer stop taking frames,
      // so a frame the capture path then delivers itself is newer than every one emitted here.
      // Capture gives at most 120 frames a second and an emission takes far less than their
      // interval, so this ends after a round or two; the bound keeps a stalled emitter from
      // holding the queue.
      for (int round = 0;; ++round) {
        const std::uint64_t now = nowNanoseconds();
        std::optional<std::pair<Emitter, Frame>> emission;
        std::optional<std::uint64_t> scheduleFor;
        {
          std::lock_guard lock(mutex_);
          const bool held = enabled_ && emitter_ && heldFrameNotEmitted();
          if (held && !enabled && round < kMaximumHandOverRounds) {
            emission = takeEmission(now);
          } else {
            std::optional<Frame> carried;
            if (held && enabled) carried = std::move(latestFrame_);
            ++generation_;
            enabled_ = enabled;
            emitter_ = enabled ? std::move(emitter) : Emitter();
            periodNanoseconds_ = periodNanosecondsForRate(framesPerSecond);
            clearFrameState();
            if (carried) {
              latestFrame_ = std::move(carried);
              latestArrivalNanoseconds_ = now;
              submissionScheduled_ = true;
              scheduleFor = generation_;
            }
          }
        }
        if (emission) {
          emission->first(emission->second, static_cast<std::int64_t>(now));
          continue;
        }
        if (scheduleFor) {
          queue_.post([weak = this->weak_from_this(), g = *scheduleFor] {
            if (auto self = weak.lock()) self->submissionPass(g);
          });
        }
        return;
      }
    });
  }

  // Starts a new generation, disabled and without emitter, with no frame state (a held frame is
  // dropped); the period stays. As `configure`.
  void stop() {
    queue_.sync([&] {
      cancelTimer();
      std::lock_guard lock(mutex_);
      ++generation_;
      enabled_ = false;
      emitter_ = Emitter();
      clearFrameState();
    });
  }

  // Offers a frame; false when the pacer is disabled and did not take it (the caller delivers it
  // itself, which keeps a frame offered while the pacer is being disabled). Any thread; never
  // waits for `queue`.
  bool submit(Frame frame) {
    std::optional<std::uint64_t> scheduleFor;
    {
      std::lock_guard lock(mutex_);
      if (!enabled_) return false;
      latestFrame_ = std::move(frame);
      latestArrivalNanoseconds_ = nowNanoseconds();
      if (!submissionScheduled_) {
        submissionScheduled_ = true;
        scheduleFor = generation_;
      }
    }
    if (scheduleFor) {
      queue_.post([weak = this->weak_from_this(), g = *scheduleFor] {
        if (auto self = weak.lock()) self->submissionPass(g);
      });
    }
    return true;
  }

  bool enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  std::uint64_t periodNanoseconds() const {
    std::lock_guard lock(mutex_);
    return periodNanoseconds_;
  }
  // On `queue` only (tests read it there).
  bool timerRunning() const { return timer_ != 0; }

 private:
  HostCaptureDeliveryPacer(runtime::SerialQueue& queue, const runtime::Clock& clock) : queue_(queue), clock_(clock) {}

  // Rounds of emission before a disabled generation begins, at most.
  static constexpr int kMaximumHandOverRounds = 8;

  std::uint64_t nowNanoseconds() const { return clock_.nowMicros() * 1000; }

  // The held frame has not been emitted: it is newer than the last emission. Under `mutex_`.
  bool heldFrameNotEmitted() const {
    return latestFrame_ &&
           (!lastDeliveredSourceTimestamp_ || latestFrame_->sourceTimestampNanoseconds != *lastDeliveredSourceTimestamp_);
  }

  void clearFrameState() {
    latestFrame_.reset();
    latestArrivalNanoseconds_ = 0;
    lastDeliveredSourceTimestamp_.reset();
    lastDeliveryNanoseconds_ = 0;
    submissionScheduled_ = false;
  }

  void cancelTimer() {
    if (timer_ == 0) return;
    queue_.cancel(timer_);
    timer_ = 0;
  }

  // Marks `frame` emitted at `now` and hands back what the emitter needs.
  std::optional<std::pair<Emitter, Frame>> takeEmission(std::uint64_t now) {
    lastDeliveredSourceTimestamp_ = latestFrame_->sourceTimestampNanoseconds;
    lastDeliveryNanoseconds_ = now;
    return std::make_pair(emitter_, *latestFrame_);
  }

  void submissionPass(std::uint64_t g) {
    const std::uint64_t now = nowNanoseconds();
    std::optional<std::pair<Emitter, Frame>> emission;
    {
      std::lock_guard lock(mutex_);
      if (g != generation_) return;
      submissionScheduled_ = false;
      if (enabled_ && emitter_ && latestFrame_) {
        const std::uint64_t d = lastDeliveryNanoseconds_;
        if (d == 0 || (now > d && now - d > 3 * periodNanoseconds_ / 2)) emission = takeEmission(now);
      }
    }
    if (emission) emission->first(emission->second, static_cast<std::int64_t>(now));
    ensureTimer(g);
  }

  void ensureTimer(std::uint64_t g) {
    if (timer_ != 0) return;
    std::uint64_t period = 0;
    {
      std::lock_guard lock(mutex_);
      if (!enabled_ || g != generation_) return;
      period = periodNanoseconds_;
    }
    // Our queues fire a timer at its due time plus its leeway, so a strict timer asks for none;
    // the interval is truncated to whole microseconds so that a tick never comes later than one
    // period after the emission that started the timer.
    const auto interval = std::chrono::microseconds(period / 1000);
    timer_ = queue_.postRepeating(interval, std::chrono::microseconds(0), [weak = this->weak_from_this(), g] {
      if (auto self = weak.lock()) self->tick(g);
    });
  }

  void tick(std::uint64_t g) {
    {
      std::lock_guard lock(mutex_);
      if (g != generation_) return;
    }
    const std::uint64_t now = nowNanoseconds();
    bool stopTimer = false;
    std::optional<std::pair<Emitter, Frame>> emission;
    {
      std::lock_guard lock(mutex_);
      const std::uint64_t p = periodNanoseconds_;
      const std::uint64_t a = latestArrivalNanoseconds_;
      const std::uint64_t d = lastDeliveryNanoseconds_;
      if (!enabled_ || p == 0) {
        stopTimer = true;
      } else if (a != 0 && a <= now && now - a > p + p / 2) {
        stopTimer = true;  // quiet for more than one and a half periods
      } else if (!emitter_ || !latestFrame_ || a == 0 || a > now) {
        // nothing to emit this tick
      } else if (d != 0 && now >= d && now - d < 3 * p / 4) {
        // too soon after the last emission
      } else if (!lastDeliveredSourceTimestamp_ ||
                 latestFrame_->sourceTimestampNanoseconds != *lastDeliveredSourceTimestamp_ || now - a <= p) {
        emission = takeEmission(now);
      }
    }
    if (emission) emission->first(emission->second, static_cast<std::int64_t>(now));
    if (stopTimer) cancelTimer();
  }

  runtime::SerialQueue& queue_;
  const runtime::Clock& clock_;
  runtime::TimerId timer_ = 0;  // on `queue_` only

  mutable std::mutex mutex_;
  Emitter emitter_ VESK_GUARDED_BY(mutex_);
  std::optional<Frame> latestFrame_ VESK_GUARDED_BY(mutex_);
  std::uint64_t latestArrivalNanoseconds_ VESK_GUARDED_BY(mutex_) = 0;
  std::optional<std::int64_t> lastDeliveredSourceTimestamp_ VESK_GUARDED_BY(mutex_);
  std::uint64_t lastDeliveryNanoseconds_ VESK_GUARDED_BY(mutex_) = 0;
  std::uint64_t periodNanoseconds_ VESK_GUARDED_BY(mutex_) = kInitialPeriodNanoseconds;
  bool enabled_ VESK_GUARDED_BY(mutex_) = false;
  std::uint64_t generation_ VESK_GUARDED_BY(mutex_) = 0;
  bool submissionScheduled_ VESK_GUARDED_BY(mutex_) = false;
};

}  // namespace vesk::host
