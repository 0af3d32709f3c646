#include "platform/capture/CaptureFrameSchedule.h"

#include <algorithm>

namespace vesk::platform::capture {

// 60 frames a second give an interval of about 16,666 microseconds and a gap of 15,625.
CaptureFrameSchedule::CaptureFrameSchedule(int framesPerSecond)
    : interval_(1'000'000 / static_cast<runtime::Micros>(std::max(framesPerSecond, 1))),
      gap_(interval_ - interval_ / 16) {}

}  // namespace vesk::platform::capture
