#pragma once

#include <optional>

#include "core/media/quality/RetinaFlowSample.h"
#include "platform/capture/CapturePixelBuffer.h"

namespace vesk::host {

// Measures the luma change between captured frames without making the capture path wait.
class RetinaFlowFrameAnalyzer {
 public:
  virtual ~RetinaFlowFrameAnalyzer() = default;
  // Main thread.
  virtual void setEnabled(bool enabled) = 0;
  // Capture queue: returns the newest finished result (or none) and may start analysing `frame`.
  virtual std::optional<media::RetinaFlowVisualChangeSample> analyze(
      const std::shared_ptr<const platform::capture::CapturePixelBuffer>& frame) = 0;
};

}  // namespace vesk::host
