#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/media/VideoStreamPlan.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"
#include "platform/capture/ScreenCapture.h"
#include "platform/webrtc/MediaTrack.h"

namespace vesk::host {

// The capture bridge (ScreenCaptureRTCBridge) behind plain types. The capture folder and the
// session folder each declare their own failure type under one name, so no source can see both:
// the session's CaptureBridge is written over this handle, and the handle over the bridge.
class RTCBridgeHandle {
 public:
  // A failure as the capture facility or the bridge reports it.
  struct Failure {
    std::string domain;
    std::int64_t code = 0;
  };

  // `main`, `capture` and `utility` outlive the handle. `onStopped` is called on `main` when a
  // running stream stops on its own.
  static std::unique_ptr<RTCBridgeHandle> make(std::shared_ptr<platform::webrtc::VideoSource> source,
                                               std::function<void(Failure)> onStopped, runtime::Executor& main,
                                               platform::capture::ScreenCapture& capture, runtime::Executor& utility);
  virtual ~RTCBridgeHandle() = default;

  // Main-thread tasks.
  virtual runtime::Task<std::optional<Failure>> start(platform::capture::CaptureDisplay display,
                                                      media::VideoStreamPlan plan) = 0;
  virtual runtime::Task<void> stop() = 0;
  virtual std::optional<media::VideoStreamPlan> currentPlan() const = 0;
};

}  // namespace vesk::host
