/*
 * Checks a stream configuration against fixed limits and hands out process-wide stream numbers;
 * the two share no state.
 */
#include "platform/capture/CaptureTypes.h"

#include <atomic>

namespace vesk::platform::capture {

std::optional<CaptureError> CaptureStreamConfiguration::validate() const {
  const bool sizeOK = width >= 1 && width <= kMaximumCaptureSide && height >= 1 && height <= kMaximumCaptureSide;
  const bool rateOK = framesPerSecond >= 1 && framesPerSecond <= kMaximumCaptureFramesPerSecond;
  const bool depthOK = queueDepth >= 1 && queueDepth <= 8;
  if (!sizeOK || !rateOK || !depthOK || showsCursor || capturesAudio) {
    return CaptureError::make(CaptureErrorCode::invalidConfiguration);
  }
  return std::nullopt;
}

CaptureStreamID allocateCaptureStreamID() {
  static std::atomic<CaptureStreamID> next{1};
  // fetch_add returns the value before the addition, so the first caller gets 1; relaxed order
  // suffices because only uniqueness matters.
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vesk::platform::capture
