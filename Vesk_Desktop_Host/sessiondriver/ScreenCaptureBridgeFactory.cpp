/*
 * Presents an RTCBridgeHandle as the session's CaptureBridge. Displays are turned into the capture
 * facility's pixel rectangle on the way in, optional failures into results on the way out, and the
 * remaining calls are forwarded unchanged. The factory hands its borrowed executors, capture
 * facility and pacing choice to each handle it makes, and the bridge is that handle's sole owner.
 */
#include "Vesk_Desktop_Host/sessiondriver/ScreenCaptureBridgeFactory.h"

#include <cmath>
#include <utility>

#include "Vesk_Desktop_Host/sessiondriver/RTCBridgeHandle.h"

namespace vesk::host {
namespace {

class ScreenCaptureSessionBridge final : public CaptureBridge {
 public:
  explicit ScreenCaptureSessionBridge(std::unique_ptr<RTCBridgeHandle> handle) : handle_(std::move(handle)) {}

  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> start(SessionDisplay display,
                                                                   media::VideoStreamPlan plan) override {
    // The handle must exist until the inner task has begun. After the await only the static
    // outcome() is used, so nothing here reads this object again.
    runtime::Task<std::optional<RTCBridgeHandle::Failure>> starting = handle_->start(target(display), plan);
    co_return outcome(co_await starting);
  }
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updateConfiguration(media::VideoStreamPlan plan) override {
    runtime::Task<std::optional<RTCBridgeHandle::Failure>> updating = handle_->updateConfiguration(plan);
    co_return outcome(co_await updating);
  }
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updateContentFilter(SessionDisplay display,
                                                                                 media::VideoStreamPlan plan) override {
    runtime::Task<std::optional<RTCBridgeHandle::Failure>> updating = handle_->updateContentFilter(target(display), plan);
    co_return outcome(co_await updating);
  }
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> restart() override {
    runtime::Task<std::optional<RTCBridgeHandle::Failure>> restarting = handle_->restart();
    const std::optional<RTCBridgeHandle::Failure> failure = co_await restarting;
    // The same mapping as outcome(): a failure present becomes the error, and none becomes an
    // empty success.
    if (failure) co_return runtime::fail(*failure);
    co_return runtime::Result<void, ScreenCaptureFailure>();
  }
  runtime::Task<void> stop() override {
    runtime::Task<void> stopping = handle_->stop();
    co_await stopping;
  }
  std::optional<media::VideoStreamPlan> currentPlan() const override { return handle_->currentPlan(); }
  std::shared_ptr<DetailSnapshotSource> detailSnapshotSource() const override { return handle_->detailSnapshotSource(); }
  void setCaptureFeatures(media::FeatureHotPathActivation activation) override {
    handle_->setCaptureFeatures(activation);
  }
  void setRetinaFlowSampleHandler(std::function<void(const media::RetinaFlowSample&)> handler) override {
    handle_->setRetinaFlowSampleHandler(std::move(handler));
  }
  void setRetinaFlowAnalysisEnabled(bool enabled) override { handle_->setRetinaFlowAnalysisEnabled(enabled); }

 private:
  // The capture facility sizes a display in pixels: the mode's when known, else its points (one
  // pixel per point on X11).
  static platform::capture::CaptureDisplay target(const SessionDisplay& display) {
    platform::capture::CaptureDisplay target;
    target.displayID = display.displayID;
    // Width and height fall back separately. With no known pixel width, a frame 1279.6 points wide
    // gives 1280.
    target.width = display.pixelWidth.value_or(std::llround(display.pointerFrame.width));
    target.height = display.pixelHeight.value_or(std::llround(display.pointerFrame.height));
    // The origin comes from the pointer frame even when the pixel size is known. It may be
    // negative, and llround takes halves away from zero, so -1280.5 becomes -1281.
    target.originX = std::llround(display.pointerFrame.originX);
    target.originY = std::llround(display.pointerFrame.originY);
    return target;
  }
  // The sense is inverted here: an empty optional means the operation succeeded.
  static runtime::Result<void, ScreenCaptureFailure> outcome(const std::optional<RTCBridgeHandle::Failure>& failure) {
    if (failure) return runtime::fail(*failure);
    return {};
  }

  std::unique_ptr<RTCBridgeHandle> handle_;
};

}  // namespace

std::unique_ptr<CaptureBridge> ScreenCaptureBridgeFactory::makeBridge(
    std::shared_ptr<platform::webrtc::VideoSource> source, std::function<void(ScreenCaptureFailure)> onStopped) {
  // The callback passes through unconverted because the handle's Failure is an alias of
  // ScreenCaptureFailure. The handle calls it on main_, so the session needs no thread hop of its
  // own.
  auto handle = RTCBridgeHandle::make(std::move(source), std::move(onStopped), main_, capture_, utility_, pacingProbes_);
  return std::make_unique<ScreenCaptureSessionBridge>(std::move(handle));
}

}  // namespace vesk::host
