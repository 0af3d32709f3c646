#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime/ThreadAnnotations.h"
#include "platform/capture/NV12Conversion.h"

namespace vesk::platform::capture {

// A small fixed set of threads that convert bands of one picture beside the thread that asks, so
// that a large frame is ready sooner than one thread alone could convert it. The threads are
// named "vesk-convert-N" and wait idle between frames. A capture stream owns one; `run` calls
// from two threads at once take turns.
class CaptureConversionWorkers {
 public:
  // Each band reads at least this many source pixels (about a 1080p frame). A 1080p frame stays
  // on one thread: split, its conversion took more CPU in all and, on a busy machine, no less
  // time, as the helpers share the memory bandwidth and wait to be scheduled. A 4K frame
  // scaled to 1080p is split four ways.
  static constexpr std::int64_t kMinimumBandSourcePixels = 2'000'000;

  // `threads` helper threads (none for 0 or less); bands read at least `minimumBandSourcePixels`.
  explicit CaptureConversionWorkers(int threads, std::int64_t minimumBandSourcePixels = kMinimumBandSourcePixels);
  // Waits for a run in progress, then ends the threads.
  ~CaptureConversionWorkers();
  CaptureConversionWorkers(const CaptureConversionWorkers&) = delete;
  CaptureConversionWorkers& operator=(const CaptureConversionWorkers&) = delete;

  // The helpers a capture stream gets on this machine: up to three, leaving cores for the encoder.
  static int defaultThreadCount();

  // Whether a conversion reading `source` would be split at all with the standard minimum, so
  // that a capture whose frames never are need not start the threads.
  static bool splits(const PixelRect& source);

  int threads() const { return static_cast<int>(threads_.size()); }
  // Into how many bands (1 to threads() + 1) to split a conversion reading `source` that writes
  // `outputRows` rows: each band reads at least the minimum of source pixels and writes two rows.
  int partsFor(const PixelRect& source, int outputRows) const;
  // Runs `job(part)` for every part from 0 to `parts` - 1 (at most threads() + 1): part 0 on the
  // calling thread, the others on the helpers. Returns when all of them have returned.
  void run(int parts, const std::function<void(int part)>& job);

 private:
  void serve(int index);

  const std::int64_t minimumBandSourcePixels_;

  std::mutex runMutex_;  // one run at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  const std::function<void(int)>* job_ VESK_GUARDED_BY(mutex_) = nullptr;
  int parts_ VESK_GUARDED_BY(mutex_) = 0;
  std::uint64_t generation_ VESK_GUARDED_BY(mutex_) = 0;
  int pending_ VESK_GUARDED_BY(mutex_) = 0;
  bool stopping_ VESK_GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;  // last: started once everything above exists
};

}  // namespace vesk::platform::capture
