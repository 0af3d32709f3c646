#pragma once

// Test doubles that record what a capture stream hands out and how it stops.

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/capture/X11ScreenCapture.h"

namespace vesk::platform::capture::testing {

// Collects samples posted by a stream's thread onto a manual executor that the test pumps.
class CollectingOutput final : public CaptureStreamOutput {
 public:
  void streamDidOutputSample(CaptureStreamID, const CaptureSample& sample, CaptureOutputType) override {
    samples.push_back(sample);
  }
  std::deque<CaptureSample> samples;
};

// Records the errors a stream stopped with, from whichever thread reports them.
class RecordingDelegate final : public CaptureStreamDelegate {
 public:
  void streamDidStopWithError(CaptureStreamID, const CaptureError& error) override {
    std::lock_guard lock(mutex);
    errors.push_back(error);
  }
  std::optional<CaptureError> first() {
    std::lock_guard lock(mutex);
    if (errors.empty()) return std::nullopt;
    return errors.front();
  }
  std::mutex mutex;
  std::vector<CaptureError> errors;
};

}  // namespace vesk::platform::capture::testing
