/*
 * Adapts a ScreenCaptureRTCBridge to the plain-typed handle: operations go straight to the bridge,
 * and its failure variant comes back as an optional domain and code, where none means success. The
 * factory function prepares the stop reporter, the sample slot and the environment before the
 * bridge, because the bridge takes them all when it is made. Stops are posted to the main
 * executor, while samples pass through a locked slot shared by the handle and the bridge's hook,
 * so the handler can be replaced while capture runs.
 */
#include "Vesk_Desktop_Host/sessiondriver/RTCBridgeHandle.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "Vesk_Desktop_Host/capture/ScreenCaptureDetailSnapshotSource.h"
#include "Vesk_Desktop_Host/capture/RetinaFlowLumaAnalyzer.h"
#include "Vesk_Desktop_Host/capture/ScreenCaptureRTCBridge.h"
#include <mutex>

namespace vesk::host {
namespace {

constexpr const char* kBridgeErrorDomain = "dev.vesk.capture-bridge";

// Flattens the failure variant. A bridge error has no domain of its own, so it gets the one above
// with its enum value as the code; another alternative keeps its own pair. An alternative without
// domain and code members would not compile here.
RTCBridgeHandle::Failure describe(const ScreenCaptureBridgeFailure& failure) {
  return std::visit(
      [](const auto& error) -> RTCBridgeHandle::Failure {
        if constexpr (std::is_same_v<std::decay_t<decltype(error)>, ScreenCaptureBridgeError>) {
          return {kBridgeErrorDomain, static_cast<std::int64_t>(error)};
        } else {
          return {error.domain, error.code};
        }
      },
      failure);
}

// The bridge's sample hook is fixed when it is made; the session sets its handler later, so the
// hook reads it from here under a lock (capture queue against main thread).
struct RetinaFlowSampleSlot {
  std::mutex lock;
  std::function<void(const media::RetinaFlowSample&)> handler;

  void deliver(const media::RetinaFlowSample& sample) {
    // The handler is copied under the lock and called outside it, so a handler may itself set a
    // new one without deadlocking, and a setter does not wait for a slow handler. A copy already
    // taken can therefore still run just after the handler was replaced or cleared.
    std::function<void(const media::RetinaFlowSample&)> held;
    {
      std::lock_guard guard(lock);
      held = handler;
    }
    if (held) held(sample);
  }
};

class ScreenCaptureRTCBridgeHandle final : public RTCBridgeHandle {
 public:
  ScreenCaptureRTCBridgeHandle(std::shared_ptr<ScreenCaptureRTCBridge> bridge, std::shared_ptr<RetinaFlowSampleSlot> slot)
      : bridge_(std::move(bridge)), slot_(std::move(slot)) {}

  runtime::Task<std::optional<Failure>> start(platform::capture::CaptureDisplay display,
                                              media::VideoStreamPlan plan) override {
    // This copy lives in the coroutine frame and keeps the bridge alive across the await, even if
    // the handle is destroyed meanwhile. Nothing after the await touches the handle's members; the
    // other tasks below follow the same pattern.
    auto bridge = bridge_;
    runtime::Task<ScreenCaptureBridgeResult> starting = bridge->start(display, plan);
    const ScreenCaptureBridgeResult started = co_await starting;
    if (!started) co_return describe(started.error());
    co_return std::nullopt;
  }
  runtime::Task<std::optional<Failure>> restart() override {
    auto bridge = bridge_;
    runtime::Task<ScreenCaptureBridgeResult> restarting = bridge->restart();
    const ScreenCaptureBridgeResult restarted = co_await restarting;
    if (!restarted) co_return describe(restarted.error());
    co_return std::nullopt;
  }
  runtime::Task<std::optional<Failure>> updateConfiguration(media::VideoStreamPlan plan) override {
    auto bridge = bridge_;
    runtime::Task<ScreenCaptureBridgeResult> updating = bridge->updateConfiguration(plan);
    const ScreenCaptureBridgeResult updated = co_await updating;
    if (!updated) co_return describe(updated.error());
    co_return std::nullopt;
  }
  runtime::Task<std::optional<Failure>> updateContentFilter(platform::capture::CaptureDisplay display,
                                                            media::VideoStreamPlan plan) override {
    auto bridge = bridge_;
    runtime::Task<ScreenCaptureBridgeResult> updating = bridge->updateContentFilter(display, plan);
    const ScreenCaptureBridgeResult updated = co_await updating;
    if (!updated) co_return describe(updated.error());
    co_return std::nullopt;
  }
  runtime::Task<void> stop() override {
    auto bridge = bridge_;
    runtime::Task<void> stopping = bridge->stop();
    co_await stopping;
  }
  std::optional<media::VideoStreamPlan> currentPlan() const override { return bridge_->currentPlan(); }
  std::shared_ptr<DetailSnapshotSource> detailSnapshotSource() const override { return detailSource_; }
  void setCaptureFeatures(media::FeatureHotPathActivation activation) override {
    bridge_->setCaptureFeatures(activation);
  }
  // An empty handler turns delivery off, since the slot tests it before calling. The replaced
  // handler's captures may be destroyed under this lock, so their destructors must not set a
  // handler again.
  void setRetinaFlowSampleHandler(std::function<void(const media::RetinaFlowSample&)> handler) override {
    std::lock_guard guard(slot_->lock);
    slot_->handler = std::move(handler);
  }
  void setRetinaFlowAnalysisEnabled(bool enabled) override {
    // The bridge may have no analyzer, and the switch then does nothing.
    if (RetinaFlowFrameAnalyzer* analyzer = bridge_->retinaFlowAnalyzer()) analyzer->setEnabled(enabled);
  }

 private:
  std::shared_ptr<ScreenCaptureRTCBridge> bridge_;
  std::shared_ptr<RetinaFlowSampleSlot> slot_;
  // Built from bridge_, so it must stay declared after it: members are initialised in declaration
  // order.
  std::shared_ptr<DetailSnapshotSource> detailSource_ = std::make_shared<ScreenCaptureDetailSnapshotSource>(bridge_);
};

}  // namespace

std::unique_ptr<RTCBridgeHandle> RTCBridgeHandle::make(std::shared_ptr<platform::webrtc::VideoSource> source,
                                                       std::function<void(Failure)> onStopped,
                                                       runtime::Executor& main,
                                                       platform::capture::ScreenCapture& capture,
                                                       runtime::Executor& utility, bool pacingProbes) {
  // Stream stops are reported on whatever thread noticed them; the session hears of them on the
  // main thread.
  auto report = std::make_shared<std::function<void(Failure)>>(std::move(onStopped));
  runtime::Executor* mainExecutor = &main;
  ScreenCaptureRTCBridge::CaptureFailureHandler onFailure = [report, mainExecutor](const ScreenCaptureFailure& failure) {
    // The failure is copied into the posted task because the reference may not outlast this call.
    // The task also shares ownership of the callback, so a report already posted can still run
    // after the handle is gone.
    mainExecutor->post([report, failure] {
      if (*report) (*report)(failure);
    });
  };
  // Owned jointly by the hook and the handle, so the hook has a valid slot even if the handle goes
  // first.
  auto slot = std::make_shared<RetinaFlowSampleSlot>();
  ScreenCaptureRTCBridge::RetinaFlowSampleHandler onSample = [slot](const media::RetinaFlowSample& sample) {
    slot->deliver(sample);
  };
  ScreenCaptureRTCBridgeEnvironment environment = ScreenCaptureRTCBridgeEnvironment::standard(main, capture, utility);
  // Both settings must be in place before the environment is moved into the bridge below.
  environment.pacingProbes = pacingProbes;
  // The luma analysis runs on a worker of its own, off the capture queue.
  environment.analyzer = std::make_unique<RetinaFlowLumaAnalyzer>(RetinaFlowLumaAnalyzer::Environment{});
  auto bridge = ScreenCaptureRTCBridge::make(std::move(source), std::move(onSample), std::move(onFailure),
                                             std::move(environment));
  return std::make_unique<ScreenCaptureRTCBridgeHandle>(std::move(bridge), std::move(slot));
}

}  // namespace vesk::host
