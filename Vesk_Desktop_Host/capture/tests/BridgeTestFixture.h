/*
 * Drives the screen capture bridge in virtual time, between a scripted capture that feeds it and a
 * video source that records what it delivers. The fixture gives the bridge one manual executor as
 * main executor, utility executor, clock and base of both serial queues, so a test decides when
 * work runs. Pushed and repeated frames collect in the source, flow samples and failures in the
 * fixture's vectors, and tests read them after driving the executor. The displays and the source's
 * clock are set before the bridge is made.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Vesk_Desktop_Host/capture/ScreenCaptureRTCBridge.h"
#include "core/media/live/VideoStreamPlanner.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ManualSerialQueue.h"
#include "core/runtime/Task.h"
#include "core/runtime/tests/RunToEnd.h"
#include "platform/capture/ScriptedScreenCapture.h"

namespace vesk::host::testing {

// A video source that records what reaches it. Like the stack's source it keeps the last picture
// pushed since the last `forgetLastFrame`, and a repeat gives that one again, or nothing.
class RecordingVideoSource final : public platform::webrtc::VideoSource {
 public:
  struct Pushed {
    int width;
    int height;
    std::int64_t timestampMicros;
    // First byte of plane 0, or -1 when that plane is null.
    int firstLuma;
  };
  void pushFrame(const platform::webrtc::VideoFrameView& frame) override {
    std::lock_guard lock(mutex_);
    pushed_.push_back({frame.width, frame.height, frame.timestampMicros, frame.planes[0] ? frame.planes[0][0] : -1});
    kept_ = pushed_.back();
  }
  void setMaximumFrameRate(int framesPerSecond) override { maximumFrameRate_ = framesPerSecond; }
  bool isScreencast() const override { return false; }
  // Recorded at the time of `clock`, when one is set, with the kept picture's size.
  void repeatLastFrame() override {
    std::lock_guard lock(mutex_);
    // A repeat with nothing kept leaves both lists alone; otherwise both grow by one, so the same
    // index in repeats_ and repeatedSizes_ means the same repeat.
    if (!kept_) return;
    repeats_.push_back(clock ? static_cast<std::int64_t>(clock->nowMicros()) : -1);
    repeatedSizes_.emplace_back(kept_->width, kept_->height);
  }
  void forgetLastFrame() override {
    std::lock_guard lock(mutex_);
    kept_.reset();
  }
  std::vector<Pushed> pushed() const {
    std::lock_guard lock(mutex_);
    return pushed_;
  }
  int maximumFrameRate() const { return maximumFrameRate_; }
  std::vector<std::int64_t> repeats() const {
    std::lock_guard lock(mutex_);
    return repeats_;
  }
  std::vector<std::pair<int, int>> repeatedSizes() const {
    std::lock_guard lock(mutex_);
    return repeatedSizes_;
  }

  // Not owned. When null, repeats are recorded with time -1.
  const runtime::Clock* clock = nullptr;

 private:
  mutable std::mutex mutex_;
  std::vector<Pushed> pushed_;
  std::optional<Pushed> kept_;
  std::vector<std::int64_t> repeats_;
  std::vector<std::pair<int, int>> repeatedSizes_;
  int maximumFrameRate_ = 0;
};

inline constexpr platform::capture::CaptureDisplay kMainDisplay{1, 1920, 1080};
inline constexpr platform::capture::CaptureDisplay kSideDisplay{2, 2560, 1440};

inline media::VideoStreamPlan planOf(media::VideoStreamProfile profile, std::int64_t fps, std::int64_t width = 1920,
                                     std::int64_t height = 1080) {
  // The planner's other values stay, but the frame rate and capture size are forced, so a test
  // gets exactly the size it names even where the planner would pick another.
  media::VideoStreamPlan plan = media::VideoStreamPlanner::plan(profile, width, height);
  plan.maximumFPS = fps;
  plan.captureSize = media::VideoPixelSize{width, height};
  return plan;
}

// The bridge on the scripted capture, every queue on one manual executor (virtual time).
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    capture_.displays = {kMainDisplay, kSideDisplay};
    source_->clock = &executor_.clock();
    makeBridge();
  }

  // Replaces the bridge and both queue pointers; the source and what has been recorded so far
  // stay.
  void makeBridge(bool pacingProbes = false) {
    ScreenCaptureRTCBridgeEnvironment environment;
    environment.pacingProbes = pacingProbes;
    environment.mainExecutor = &executor_;
    environment.capture = &capture_;
    environment.utilityExecutor = &executor_;
    environment.uptimeClock = &executor_.clock();
    auto captureQueue = std::make_unique<runtime::ManualSerialQueue>(executor_, "dev.vesk.capture");
    auto pacerQueue = std::make_unique<runtime::ManualSerialQueue>(executor_, "pacer");
    // Taken before the moves below, which leave the local pointers null. The environment then owns
    // the queues, so these must not be deleted.
    captureQueue_ = captureQueue.get();
    pacerQueue_ = pacerQueue.get();
    environment.captureQueue = std::move(captureQueue);
    environment.pacerQueue = std::move(pacerQueue);
    bridge_ = ScreenCaptureRTCBridge::make(
        source_, [this](const media::RetinaFlowSample& sample) { samples_.push_back(sample); },
        [this](const ScreenCaptureFailure& failure) { failures_.push_back(failure); }, std::move(environment));
  }

  template <class T>
  T run(runtime::Task<T> task) {
    return runtime::testing::runToEnd(executor_, std::move(task));
  }

  ScreenCaptureBridgeResult startOn(platform::capture::CaptureDisplay display, media::VideoStreamPlan plan) {
    return run(bridge_->start(display, plan));
  }

  // False for a success and for a capture error alike.
  static bool isBridgeError(const ScreenCaptureBridgeResult& result, ScreenCaptureBridgeError error) {
    if (result.ok()) return false;
    const auto* e = std::get_if<ScreenCaptureBridgeError>(&result.error());
    return e != nullptr && *e == error;
  }
  // Empty both for a success and for a bridge error; check ok() first to tell them apart.
  static std::optional<platform::capture::CaptureError> captureError(const ScreenCaptureBridgeResult& result) {
    if (result.ok()) return std::nullopt;
    const auto* e = std::get_if<platform::capture::CaptureError>(&result.error());
    return e ? std::optional(*e) : std::nullopt;
  }

  runtime::ManualExecutor executor_;
  runtime::ManualSerialQueue* captureQueue_ = nullptr;
  runtime::ManualSerialQueue* pacerQueue_ = nullptr;
  platform::capture::ScriptedScreenCapture capture_;
  std::shared_ptr<RecordingVideoSource> source_ = std::make_shared<RecordingVideoSource>();
  std::vector<media::RetinaFlowSample> samples_;
  std::vector<ScreenCaptureFailure> failures_;
  // Declared last, so the fixture lets go of the bridge before the vectors its callbacks write to
  // and the executor and capture it points at.
  std::shared_ptr<ScreenCaptureRTCBridge> bridge_;
};

}  // namespace vesk::host::testing
