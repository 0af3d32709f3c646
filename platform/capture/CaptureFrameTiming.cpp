/*
 * Sums grab time, conversion time and pixels frame by frame and turns the sums into means when a
 * period ends. record only adds; takeIfDue checks the period's age and passes on to take, which
 * divides by the frame count and restarts the period through start. The caller supplies the time
 * readings.
 */
#include "platform/capture/CaptureFrameTiming.h"

#include "core/runtime/Logger.h"

namespace vesk::platform::capture {

void CaptureFrameTiming::start(runtime::Micros now) {
  periodStart_ = now;
  frames_ = 0;
  grabMicros_ = 0;
  convertMicros_ = 0;
  pixels_ = 0;
}

void CaptureFrameTiming::record(runtime::Micros grabMicros, runtime::Micros convertMicros, std::int64_t pixels) {
  ++frames_;
  grabMicros_ += grabMicros;
  convertMicros_ += convertMicros;
  pixels_ += pixels;
}

std::optional<CaptureFrameTiming::Summary> CaptureFrameTiming::takeIfDue(runtime::Micros now) {
  // A clock that went back starts a new period rather than waiting for the old one's end.
  if (now >= periodStart_ && now - periodStart_ < kReportIntervalMicros) return std::nullopt;
  return take(now);
}

std::optional<CaptureFrameTiming::Summary> CaptureFrameTiming::take(runtime::Micros now) {
  std::optional<Summary> summary;
  // Guards the divisions below: a period without frames yields no summary, yet still restarts.
  if (frames_ != 0) {
    const auto frames = static_cast<double>(frames_);
    summary = Summary{frames_, static_cast<double>(grabMicros_) / frames, static_cast<double>(convertMicros_) / frames,
                      static_cast<double>(pixels_) / frames};
  }
  // Comes after the summary is built, since start zeroes the sums it is made from.
  start(now);
  return summary;
}

void CaptureFrameTiming::log(const Summary& summary) {
  runtime::Logger("Capture").info(
      "capture_summary frames=%{public}llu grab_us=%{public}.0f convert_us=%{public}.0f total_us=%{public}.0f "
      "pixels=%{public}.0f",
      summary.frames, summary.grabMicros, summary.convertMicros, summary.totalMicros(), summary.pixels);
}

}  // namespace vesk::platform::capture
