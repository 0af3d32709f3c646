#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Vesk_Desktop_Host/capture/RetinaFlowFrameAnalyzer.h"
#include "Vesk_Desktop_Host/capture/RetinaFlowLumaKernel.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Executor.h"
#include "core/runtime/SerialQueue.h"
#include "core/runtime/ThreadAnnotations.h"

namespace vesk::host {

// Measures how much the picture changed between captured frames, off the capture queue: each
// analysed frame's luma is reduced to a 160 × 104 grid on a worker and compared with the grid of
// the frame analysed before it (RetinaFlowLumaKernel).
//
// The capture queue never waits: at most one analysis is in flight, frames arriving meanwhile
// are skipped and counted, and a finished result is handed out once, with the next frame that
// calls in, so a sample's figures describe the change up to an earlier frame. Every switch on or
// off starts a new generation without a previous grid; a result of an older generation is
// dropped. The worker's time per analysis is kept in a histogram and summarised in the log
// ("gpu_summary ...", category "RetinaFlowGPU") about every 10 s and when switched off.
//
// `analyze` runs on the capture queue, `setEnabled` on the main thread, analyses on the worker;
// all share one lock, never held while analysing or logging.
class RetinaFlowLumaAnalyzer final : public RetinaFlowFrameAnalyzer {
 public:
  // One analysis: writes `current` from the frame and counts against `previous`; none when the
  // analysis failed.
  using Kernel = std::function<std::optional<RetinaFlowLumaCounters>(
      const platform::capture::CapturePixelBuffer& frame, const std::uint8_t* previous, bool hasPrevious,
      std::uint8_t* current)>;

  static constexpr std::int64_t kStorageBytes = 2 * RetinaFlowLumaKernel::kGridCells + 12;
  static constexpr std::uint64_t kSummaryIntervalNanoseconds = 10'000'000'000;

  struct Environment {
    // Runs the analyses; borrowed and outliving the analyzer. None: the analyzer makes its own
    // queue "com.quintarvel907.vesk.host.retina-flow-analysis" when it first analyses a frame,
    // so that a capture with RetinaFlow off keeps no idle thread.
    runtime::Executor* worker = nullptr;
    // The summary schedule (uptime) and the stopwatch of an analysis; both outlive the analyzer.
    const runtime::Clock* uptimeClock = nullptr;
    const runtime::Clock* workClock = nullptr;
    // RetinaFlowLumaKernel when none.
    Kernel kernel;
  };

  // What the analyzer holds now, for diagnostics and tests.
  struct Status {
    bool enabled = false;
    bool inFlight = false;
    bool hasPrevious = false;
    std::uint64_t generation = 0;
    std::uint64_t timedCount = 0;
    std::uint64_t skippedCount = 0;
    std::uint64_t failureCount = 0;
  };

  explicit RetinaFlowLumaAnalyzer(Environment environment);
  ~RetinaFlowLumaAnalyzer() override;
  RetinaFlowLumaAnalyzer(const RetinaFlowLumaAnalyzer&) = delete;
  RetinaFlowLumaAnalyzer& operator=(const RetinaFlowLumaAnalyzer&) = delete;

  void setEnabled(bool enabled) override;
  std::optional<media::RetinaFlowVisualChangeSample> analyze(
      const std::shared_ptr<const platform::capture::CapturePixelBuffer>& frame) override;

  Status status() const;
  // Whether the analyzer made its own queue (for tests).
  bool ownsWorker() const;

  struct State;

 private:
  runtime::Executor& worker();

  mutable std::mutex workerLock_;
  std::unique_ptr<runtime::SerialQueue> ownedWorker_ VESK_GUARDED_BY(workerLock_);
  runtime::Executor* worker_ VESK_GUARDED_BY(workerLock_);
  // Shared with the analyses in flight, which hold it weakly.
  std::shared_ptr<State> state_;
};

}  // namespace vesk::host
