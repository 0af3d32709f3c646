#pragma once

#include <cstdint>
#include <optional>

#include "core/runtime/Clock.h"

namespace vesk::platform::capture {

// What the capture thread spends on the frames it hands out: the wait for the X server's copy
// of the changed pixels (grab) and their conversion to NV12, wall time, summed over a reporting
// period of about 10 s. Used by one capture thread.
class CaptureFrameTiming {
 public:
  static constexpr runtime::Micros kReportIntervalMicros = 10'000'000;

  // Means per frame over a period, in microseconds; `pixels` is the mean of output pixels
  // converted per frame.
  struct Summary {
    std::uint64_t frames = 0;
    double grabMicros = 0;
    double convertMicros = 0;
    double pixels = 0;
    double totalMicros() const { return grabMicros + convertMicros; }
  };

  // Starts the first period at `now`.
  void start(runtime::Micros now);
  // One frame handed out.
  void record(runtime::Micros grabMicros, runtime::Micros convertMicros, std::int64_t pixels);
  // The period's summary once it is at least kReportIntervalMicros old and holds a frame; the
  // next period starts at `now`.
  std::optional<Summary> takeIfDue(runtime::Micros now);
  // The period's summary whatever its age (when the stream stops); none without frames.
  std::optional<Summary> take(runtime::Micros now);

  // Writes `summary` to the log: "capture_summary frames=… grab_us=… convert_us=… total_us=…
  // pixels=…" (category "Capture").
  static void log(const Summary& summary);

 private:
  runtime::Micros periodStart_ = 0;
  std::uint64_t frames_ = 0;
  runtime::Micros grabMicros_ = 0;
  runtime::Micros convertMicros_ = 0;
  std::int64_t pixels_ = 0;
};

}  // namespace vesk::platform::capture
