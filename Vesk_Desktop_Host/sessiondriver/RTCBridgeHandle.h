#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/capture/DetailSnapshotSource.h"
#include "Vesk_Desktop_Host/capture/ScreenCaptureFailure.h"
#include "core/media/live/FeatureHotPathActivation.h"
#include "core/media/live/VideoStreamPlan.h"
#include "core/media/quality/RetinaFlowSample.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"
#include "platform/capture/ScreenCapture.h"
#include "platform/webrtc/MediaTrack.h"

namespace vesk::host {

// The capture bridge (ScreenCaptureRTCBridge) behind plain types: the session's CaptureBridge is
// written over this handle without the bridge's own headers, and the handle over the bridge.
class RTCBridgeHandle {
 public:
  // A failure as the capture facility or the bridge reports it.
  using Failure = ScreenCaptureFailure;

  // `main`, `capture` and `utility` outlive the handle. `onStopped` is called on `main` when a
  // running stream stops on its own.
  static std::unique_ptr<RTCBridgeHandle> make(std::shared_ptr<platform::webrtc::VideoSource> source,
                                               std::function<void(Failure)> onStopped, runtime::Executor& main,
                                               platform::capture::ScreenCapture& capture, runtime::Executor& utility,
                                               bool pacingProbes = false);
  virtual ~RTCBridgeHandle() = default;

  // Main-thread tasks.
  virtual runtime::Task<std::optional<Failure>> start(platform::capture::CaptureDisplay display,
                                                      media::VideoStreamPlan plan) = 0;
  virtual runtime::Task<std::optional<Failure>> restart() = 0;
  virtual runtime::Task<std::optional<Failure>> updateConfiguration(media::VideoStreamPlan plan) = 0;
  virtual runtime::Task<std::optional<Failure>> updateContentFilter(platform::capture::CaptureDisplay display,
                                                                    media::VideoStreamPlan plan) = 0;
  virtual runtime::Task<void> stop() = 0;
  virtual std::optional<media::VideoStreamPlan> currentPlan() const = 0;
  // The bridge as the detail plane's snapshot source.
  virtual std::shared_ptr<DetailSnapshotSource> detailSnapshotSource() const = 0;
  // RetinaFlow: the bridge's sampling switches, its sample hook (capture queue) and its analyzer.
  virtual void setCaptureFeatures(media::FeatureHotPathActivation activation) = 0;
  virtual void setRetinaFlowSampleHandler(std::function<void(const media::RetinaFlowSample&)> handler) = 0;
  virtual void setRetinaFlowAnalysisEnabled(bool enabled) = 0;
};

}  // namespace vesk::host
