/*
 * Splits one job between the calling thread and fixed helper threads. `run` publishes the job
 * under `mutex_` and raises `generation_`; each helper that wakes to a new generation runs the
 * part one above its index, if there is one, and the last to finish wakes the caller. The job is
 * only borrowed, which holds because `run` waits for `pending_` to reach zero.
 */
#include "platform/capture/CaptureConversionWorkers.h"

#include <algorithm>
#include <string>

#include "platform/threads/ThreadName.h"

namespace vesk::platform::capture {

CaptureConversionWorkers::CaptureConversionWorkers(int threads, std::int64_t minimumBandSourcePixels)
    : minimumBandSourcePixels_(std::max<std::int64_t>(1, minimumBandSourcePixels)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { serve(i); });
}

CaptureConversionWorkers::~CaptureConversionWorkers() {
  std::lock_guard running(runMutex_);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

int CaptureConversionWorkers::defaultThreadCount() {
  const auto cores = static_cast<int>(std::thread::hardware_concurrency());
  // 8 cores give 3 helpers and 4 give 1; 2 cores, or an unknown count of 0, give none.
  return std::clamp(cores / 2 - 1, 0, 3);
}

bool CaptureConversionWorkers::splits(const PixelRect& source) {
  return !source.empty() && static_cast<std::int64_t>(source.width) * source.height >= 2 * kMinimumBandSourcePixels;
}

int CaptureConversionWorkers::partsFor(const PixelRect& source, int outputRows) const {
  if (source.empty() || outputRows <= 0) return 1;
  const std::int64_t pixels = static_cast<std::int64_t>(source.width) * source.height;
  const std::int64_t bySize = pixels / minimumBandSourcePixels_;
  const std::int64_t byRows = (outputRows + 1) / 2;
  // With three helpers, 3840x2160 scaled to 1080 rows gives min(4, 540, 4) = 4 parts.
  return static_cast<int>(std::max<std::int64_t>(1, std::min({bySize, byRows, std::int64_t{threads() + 1}})));
}

void CaptureConversionWorkers::run(int parts, const std::function<void(int part)>& job) {
  parts = std::clamp(parts, 1, threads() + 1);
  if (parts == 1) {
    job(0);
    return;
  }
  std::lock_guard running(runMutex_);
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    parts_ = parts;
    pending_ = parts - 1;
    ++generation_;
  }
  wake_.notify_all();
  job(0);
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return pending_ == 0; });
  job_ = nullptr;
}

void CaptureConversionWorkers::serve(int index) {
  platform::threads::nameCurrentThread("vesk-convert-" + std::to_string(index + 1));
  const int part = index + 1;
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    // A helper without a part leaves `pending_` alone, as it counts only the helpers' parts.
    if (part >= parts_) continue;
    const std::function<void(int)>* job = job_;
    // Unlocked during the job, so that the bands really run side by side.
    lock.unlock();
    (*job)(part);
    lock.lock();
    if (--pending_ == 0) finished_.notify_one();
  }
}

}  // namespace vesk::platform::capture
