/*
 * Compares captured frames one at a time on a worker and gives the result to a later caller.
 * `analyze` takes the stored sample, claims the in-flight slot under the lock, notes the
 * generation and posts the kernel. On the worker, `complete` frees the slot, makes the fresh grid
 * the next baseline and stores the sample; `dispatchFailed` frees it for a frame that can't be
 * posted. Counters, timing and the report clock share that lock, and summaries are copied out
 * under it and logged after its release.
 */
#include "Vesk_Desktop_Host/capture/RetinaFlowLumaAnalyzer.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "core/media/quality/RetinaFlowTimingHistogram.h"
#include "core/runtime/Logger.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/threads/ThreadSerialQueue.h"

namespace vesk::host {
namespace {

using platform::capture::CapturePixelBuffer;

constexpr std::size_t kCells = RetinaFlowLumaKernel::kGridCells;

struct Summary {
  std::uint64_t samples = 0;
  std::uint64_t p95 = 0;
  std::uint64_t maximum = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failures = 0;
};

// Always returns counters, so with this default kernel failures come only from frames that
// `analyze` rejects before posting.
std::optional<RetinaFlowLumaCounters> runKernel(const CapturePixelBuffer& frame, const std::uint8_t* previous,
                                                bool hasPrevious, std::uint8_t* current) {
  return RetinaFlowLumaKernel::analyze(frame.luma(), frame.width(), frame.height(), frame.lumaStride(), previous,
                                       hasPrevious, current);
}

}  // namespace

struct RetinaFlowLumaAnalyzer::State {
  runtime::Logger logger{"RetinaFlowGPU"};
  const runtime::Clock* uptimeClock = nullptr;
  const runtime::Clock* workClock = nullptr;
  Kernel kernel;

  // Written only by the one analysis in flight (`inFlight` hands them over).
  std::array<std::vector<std::uint8_t>, 2> grids{std::vector<std::uint8_t>(kCells), std::vector<std::uint8_t>(kCells)};

  mutable std::mutex lock;
  bool enabled VESK_GUARDED_BY(lock) = false;
  std::uint64_t generation VESK_GUARDED_BY(lock) = 0;
  bool inFlight VESK_GUARDED_BY(lock) = false;
  bool hasPrevious VESK_GUARDED_BY(lock) = false;
  int previousIndex VESK_GUARDED_BY(lock) = 0;
  std::optional<media::RetinaFlowVisualChangeSample> latestSample VESK_GUARDED_BY(lock);
  media::RetinaFlowTimingHistogram timing VESK_GUARDED_BY(lock);
  std::uint64_t skippedCount VESK_GUARDED_BY(lock) = 0;
  std::uint64_t failureCount VESK_GUARDED_BY(lock) = 0;
  std::uint64_t lastReportNanoseconds VESK_GUARDED_BY(lock) = 0;

  std::uint64_t nowNanoseconds() const { return uptimeClock->nowMicros() * 1000; }

  // Under `lock`: a summary when there is anything to report; the report clock restarts.
  std::optional<Summary> takeSummary(std::uint64_t now) VESK_REQUIRES(lock) {
    std::optional<Summary> summary;
    if (timing.count != 0 || skippedCount != 0 || failureCount != 0) {
      // The percentile falls back to 0 when the histogram yields none, so skips or failures alone
      // can still be reported.
      summary = Summary{timing.count,
                        timing.percentileUpperBound(0.95, timing.maximumMicroseconds).value_or(0),
                        timing.maximumMicroseconds, skippedCount, failureCount};
      timing = {};
      skippedCount = 0;
      failureCount = 0;
    }
    lastReportNanoseconds = now;
    return summary;
  }

  std::optional<Summary> periodicSummary() VESK_REQUIRES(lock) {
    const std::uint64_t now = nowNanoseconds();
    // The first test keeps the unsigned subtraction from wrapping if the clock reads earlier than
    // the last report. With a last report at 12 s, 21 s gives nothing and 22 s is due.
    if (now < lastReportNanoseconds || now - lastReportNanoseconds < kSummaryIntervalNanoseconds) return std::nullopt;
    return takeSummary(now);
  }

  void write(const std::optional<Summary>& summary) const {
    if (!summary) return;
    logger.info(
        "gpu_summary samples=%{public}llu p95_upper_us=%{public}llu max_us=%{public}llu skipped=%{public}llu "
        "failures=%{public}llu width=%{public}ld height=%{public}ld storage_bytes=%{public}ld",
        summary->samples, summary->p95, summary->maximum, summary->skipped, summary->failures,
        std::int64_t{RetinaFlowLumaKernel::kGridWidth}, std::int64_t{RetinaFlowLumaKernel::kGridHeight},
        kStorageBytes);
  }

  void dispatchFailed(std::uint64_t noted) {
    std::optional<Summary> summary;
    {
      std::lock_guard guard(lock);
      // Freed before the generation check: returning first would leave the slot taken and later
      // frames skipped.
      inFlight = false;
      if (generation != noted) return;
      hasPrevious = false;
      latestSample.reset();
      ++failureCount;
      summary = periodicSummary();
    }
    write(summary);
  }

  void complete(std::uint64_t noted, bool hadPrevious, int currentIndex,
                const std::optional<RetinaFlowLumaCounters>& counters, std::optional<std::uint64_t> micros) {
    std::optional<Summary> summary;
    {
      std::lock_guard guard(lock);
      inFlight = false;
      // A result of an analysis started before a switch is dropped.
      if (generation != noted) return;
      if (counters) {
        // The grids swap roles only on success. A failure leaves the index alone and clears
        // `hasPrevious`, so a partly written grid is not compared.
        previousIndex = currentIndex;
        hasPrevious = true;
        const double c0 = counters->changedCells;
        const double c1 = counters->edgeEnergyDeltaSum;
        const double c2 = counters->evaluatedCells;
        // The first success after a switch or a failure has nothing to compare with, so it stores
        // a baseline but no sample and no timing. The count test also keeps the divisions below
        // from dividing by zero.
        if (hadPrevious && counters->evaluatedCells > 0) {
          // Shares capped at 1: with 16640 cells evaluated, 4160 changed ones give 0.25. The edge
          // sum is divided by 65535 per cell because the kernel scales each cell's delta to that
          // range.
          latestSample = media::RetinaFlowVisualChangeSample{
              std::min(c0 / c2, 1.0), std::min(c1 / (c2 * 65535.0), 1.0),
              std::min(c2 / static_cast<double>(RetinaFlowLumaKernel::kGridCells), 1.0)};
          if (micros) timing.record(*micros);
        }
      } else {
        ++failureCount;
        hasPrevious = false;
        latestSample.reset();
      }
      summary = periodicSummary();
    }
    write(summary);
  }
};

RetinaFlowLumaAnalyzer::RetinaFlowLumaAnalyzer(Environment environment)
    : worker_(environment.worker), state_(std::make_shared<State>()) {
  state_->uptimeClock = environment.uptimeClock ? environment.uptimeClock : &runtime::UptimeClock::shared();
  state_->workClock = environment.workClock ? environment.workClock : state_->uptimeClock;
  state_->kernel = environment.kernel ? std::move(environment.kernel) : Kernel(runKernel);
  std::lock_guard guard(state_->lock);
  state_->lastReportNanoseconds = state_->nowNanoseconds();
}

RetinaFlowLumaAnalyzer::~RetinaFlowLumaAnalyzer() {
  // Analyses still queued find the state gone through their weak reference; the owned queue
  // finishes the one running before it goes.
  state_.reset();
  std::unique_ptr<runtime::SerialQueue> owned;
  {
    std::lock_guard guard(workerLock_);
    // Moved out under the lock but destroyed after it, so waiting for the running analysis does
    // not hold `workerLock_`.
    owned = std::move(ownedWorker_);
  }
  owned.reset();
}

runtime::Executor& RetinaFlowLumaAnalyzer::worker() {
  std::lock_guard guard(workerLock_);
  if (worker_ == nullptr) {
    ownedWorker_ = platform::threads::makeSerialQueue("com.quintarvel907.vesk.host.retina-flow-analysis");
    worker_ = ownedWorker_.get();
  }
  return *worker_;
}

bool RetinaFlowLumaAnalyzer::ownsWorker() const {
  std::lock_guard guard(workerLock_);
  return ownedWorker_ != nullptr;
}

void RetinaFlowLumaAnalyzer::setEnabled(bool enabled) {
  State& state = *state_;
  std::optional<Summary> summary;
  {
    std::lock_guard guard(state.lock);
    if (state.enabled == enabled) return;
    // Must come before the resets below, which would wipe the figures it reports.
    if (!enabled) summary = state.takeSummary(state.nowNanoseconds());
    state.enabled = enabled;
    // An analysis started at generation 4 finds 5 when it ends, so `complete` frees the slot and
    // ignores its counters.
    ++state.generation;
    state.hasPrevious = false;
    state.previousIndex = 0;
    state.latestSample.reset();
    state.timing = {};
    state.skippedCount = 0;
    state.failureCount = 0;
    state.lastReportNanoseconds = state.nowNanoseconds();
    // `inFlight` stays: an analysis still running clears it when it ends.
  }
  state.write(summary);
}

std::optional<media::RetinaFlowVisualChangeSample> RetinaFlowLumaAnalyzer::analyze(
    const std::shared_ptr<const CapturePixelBuffer>& frame) {
  State& state = *state_;
  std::optional<media::RetinaFlowVisualChangeSample> taken;
  std::uint64_t noted = 0;
  bool hadPrevious = false;
  int previousIndex = 0;
  bool starts = false;
  std::optional<Summary> summary;
  {
    std::lock_guard guard(state.lock);
    // Taken even when this frame is skipped or the analyzer is off; the exchange leaves nothing
    // behind, so a sample is not handed out twice.
    taken = std::exchange(state.latestSample, std::nullopt);
    if (state.enabled && state.inFlight) ++state.skippedCount;
    if (!state.enabled || state.inFlight) {
      summary = state.periodicSummary();
    } else {
      starts = true;
      state.inFlight = true;
      noted = state.generation;
      hadPrevious = state.hasPrevious;
      previousIndex = state.previousIndex;
    }
  }
  if (!starts) {
    state.write(summary);
    return taken;
  }
  // Checked after the slot is claimed, so an unusable frame counts as a failure and drops the
  // baseline; `dispatchFailed` must run to free the slot.
  if (!frame || frame->width() <= 0 || frame->height() <= 0) {
    state.dispatchFailed(noted);
    return taken;
  }
  std::weak_ptr<State> weak = state_;
  // The closure's shared frame keeps the pixels alive until the analysis ends, while the weak
  // state lets queued work return early once the analyzer is gone.
  worker().post([weak, frame, noted, hadPrevious, previousIndex] {
    std::shared_ptr<State> held = weak.lock();
    if (!held) return;
    const int currentIndex = 1 - previousIndex;
    const runtime::Micros started = held->workClock->nowMicros();
    // Runs without the lock: the in-flight slot keeps a second analysis off both grids, even
    // across `setEnabled`.
    const std::optional<RetinaFlowLumaCounters> counters =
        held->kernel(*frame, held->grids[static_cast<std::size_t>(previousIndex)].data(), hadPrevious,
                     held->grids[static_cast<std::size_t>(currentIndex)].data());
    const runtime::Micros ended = held->workClock->nowMicros();
    std::optional<std::uint64_t> micros;
    // A run shorter than one clock tick counts as 1 microsecond. A clock that stepped back leaves
    // the time empty, and the sample is then kept but not timed.
    if (ended >= started) micros = std::max<std::uint64_t>(ended - started, 1);
    held->complete(noted, hadPrevious, currentIndex, counters, micros);
  });
  return taken;
}

RetinaFlowLumaAnalyzer::Status RetinaFlowLumaAnalyzer::status() const {
  std::lock_guard guard(state_->lock);
  return Status{state_->enabled,      state_->inFlight,     state_->hasPrevious, state_->generation,
                state_->timing.count, state_->skippedCount, state_->failureCount};
}

}  // namespace vesk::host
