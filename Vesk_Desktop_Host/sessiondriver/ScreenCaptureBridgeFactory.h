#pragma once

#include <functional>
#include <memory>

#include "Vesk_Desktop_Host/session/CaptureBridge.h"
#include "core/runtime/Executor.h"
#include "platform/capture/ScreenCapture.h"

namespace vesk::host {

// The session's capture bridges over the host's screen-capture bridge and a capture facility
// (X11 in the product). Main thread.
class ScreenCaptureBridgeFactory final : public CaptureBridgeFactory {
 public:
  // `main`, `capture` and `utility` are borrowed and outlive every bridge made. `pacingProbes`:
  // every bridge measures its capture and delivery pacing.
  ScreenCaptureBridgeFactory(runtime::Executor& main, platform::capture::ScreenCapture& capture,
                             runtime::Executor& utility, bool pacingProbes = false)
      : main_(main), capture_(capture), utility_(utility), pacingProbes_(pacingProbes) {}

  std::unique_ptr<CaptureBridge> makeBridge(std::shared_ptr<platform::webrtc::VideoSource> source,
                                            std::function<void(ScreenCaptureFailure)> onStopped) override;

 private:
  runtime::Executor& main_;
  platform::capture::ScreenCapture& capture_;
  runtime::Executor& utility_;
  const bool pacingProbes_;
};

}  // namespace vesk::host
