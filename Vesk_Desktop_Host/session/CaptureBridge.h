#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/capture/DetailSnapshotSource.h"
#include "Vesk_Desktop_Host/capture/ScreenCaptureFailure.h"
#include "Vesk_Desktop_Host/session/SessionDisplay.h"
#include "core/media/live/FeatureHotPathActivation.h"
#include "core/media/live/VideoStreamPlan.h"
#include "core/media/quality/RetinaFlowSample.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "platform/webrtc/MediaTrack.h"

namespace vesk::host {

// Captures one display into the session's video source. Main thread.
class CaptureBridge {
 public:
  virtual ~CaptureBridge() = default;

  virtual runtime::Task<runtime::Result<void, ScreenCaptureFailure>> start(SessionDisplay display,
                                                                           media::VideoStreamPlan plan) = 0;
  // Starts the stream of the same display again with the current plan, for a capture that may
  // have stopped delivering frames; fails when it cannot.
  virtual runtime::Task<runtime::Result<void, ScreenCaptureFailure>> restart() = 0;
  // Gives the running capture a new plan; a failure leaves it running with its earlier plan.
  virtual runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updateConfiguration(media::VideoStreamPlan plan) = 0;
  // Gives the running capture the display as it is after a mode change, with a plan made for it;
  // a failure leaves it running as before.
  virtual runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updateContentFilter(SessionDisplay display,
                                                                                         media::VideoStreamPlan plan) = 0;
  // Stops the stream (waiting for it to end) and forgets the display and the plan.
  virtual runtime::Task<void> stop() = 0;
  // The plan the capture runs with; none before the first start.
  virtual std::optional<media::VideoStreamPlan> currentPlan() const = 0;
  // Where the detail plane takes its stills; none for a capture that keeps no frames.
  virtual std::shared_ptr<DetailSnapshotSource> detailSnapshotSource() const { return nullptr; }

  // RetinaFlow. A capture that measures nothing ignores all three.
  // Which per-frame work the session's features ask for (sampling, detail-frame retention).
  virtual void setCaptureFeatures(media::FeatureHotPathActivation) {}
  // Where the capture's RetinaFlow samples go; called on the capture's own queue. Set before `start`.
  virtual void setRetinaFlowSampleHandler(std::function<void(const media::RetinaFlowSample&)>) {}
  // Switches the luma analysis that fills the samples' visual change.
  virtual void setRetinaFlowAnalysisEnabled(bool) {}
};

// Makes a bridge over the session's video source. `onStopped` is called on the main thread when
// a running stream fails.
class CaptureBridgeFactory {
 public:
  virtual ~CaptureBridgeFactory() = default;

  virtual std::unique_ptr<CaptureBridge> makeBridge(std::shared_ptr<platform::webrtc::VideoSource> source,
                                                    std::function<void(ScreenCaptureFailure)> onStopped) = 0;
};

}  // namespace vesk::host
