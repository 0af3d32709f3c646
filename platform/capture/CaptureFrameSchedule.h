#pragma once

#include "core/runtime/Clock.h"

namespace vesk::platform::capture {

// When the capture may take its next frame after one taken at some time: a sixteenth of an
// interval sooner than the frame rate's interval. Content that changes at the frame rate itself
// (a video, a game, an animation at the display's rate) runs on its own clock; a capture that
// waits one whole interval after each frame keeps whatever phase it started in against it, and
// every change then waits the same part of an interval, up to a whole one, to be seen. The
// shorter gap lets the capture catch up with such content by a sixteenth of an interval per
// frame until it takes each change as it comes (within a quarter of a second at 60 frames a
// second, from any phase). The price: a screen that changes faster than the frame rate is
// captured at up to 16/15 of it. Not thread-safe; the capture loop owns it.
class CaptureFrameSchedule {
 public:
  explicit CaptureFrameSchedule(int framesPerSecond);

  // The earliest time the next frame may be taken: at once before the first.
  runtime::Micros nextFrameAt() const { return next_; }
  // A frame was taken at `now`.
  void frameTaken(runtime::Micros now) { next_ = now + gap_; }
  runtime::Micros interval() const { return interval_; }

 private:
  runtime::Micros interval_;
  runtime::Micros gap_;
  runtime::Micros next_ = 0;
};

}  // namespace vesk::platform::capture
