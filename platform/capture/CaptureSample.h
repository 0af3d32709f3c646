#pragma once

#include <memory>
#include <optional>

#include "platform/capture/CapturePixelBuffer.h"
#include "platform/capture/CaptureTypes.h"

namespace vesk::platform::capture {

// One sample a stream hands to its output. Everything in it may be missing or malformed, as
// with the facility it stands for; consumers check.
struct CaptureSample {
  // False for a sample the facility marks as not ready or broken.
  bool valid = true;
  // The first attachment dictionary; none when there are no attachments or the first one is
  // not a dictionary.
  std::optional<CaptureFrameInfo> frameInfo;
  // The picture of a complete frame; null for idle frames and broken samples.
  std::shared_ptr<const CapturePixelBuffer> imageBuffer;
  // Presentation time in seconds on the uptime clock; may be NaN or negative when broken.
  double presentationTimeSeconds = 0;
};

}  // namespace vesk::platform::capture
