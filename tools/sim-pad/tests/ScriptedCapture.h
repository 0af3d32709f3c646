/*
 * Lets a host session run on drawn video. The factory gives each bridge the same executor and the
 * same pause flag; start() picks the picture size and posts the first timed step, and each step
 * pushes a frame unless paused, then posts the next. Later plans change only the size, which the
 * next frame picks up. Flags, sizes and counters are plain values without locks, so all calls
 * belong on the executor's thread. A bridge runs until it is stopped or destroyed.
 */
#pragma once

// A capture bridge that paints a moving test picture into the session's video source at 30 frames
// per second on the main thread, in place of a screen capture.

#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "Vesk_Desktop_Host/session/CaptureBridge.h"
#include "core/runtime/Executor.h"

namespace vesk::simpad::testing {

class ScriptedCaptureBridge final : public host::CaptureBridge {
 public:
  // `running_` is on the heap so that a posted step can watch it through a weak pointer after the
  // bridge is gone. `paused` is const here: a bridge reads it, the factory sets it.
  ScriptedCaptureBridge(runtime::Executor& executor, std::shared_ptr<platform::webrtc::VideoSource> source,
                        std::shared_ptr<const bool> paused)
      : executor_(executor), source_(std::move(source)), running_(std::make_shared<bool>(false)),
        paused_(std::move(paused)) {}
  ~ScriptedCaptureBridge() override { *running_ = false; }

  runtime::Task<runtime::Result<void, host::ScreenCaptureFailure>> start(host::SessionDisplay display,
                                                                         media::VideoStreamPlan plan) override {
    plan_ = plan;
    // A valid size in the plan wins, then the display's pixels, then 640 by 360. Each dimension
    // falls back on its own.
    width_ = static_cast<int>(plan.captureSize.isValid() ? plan.captureSize.width
                                                         : display.pixelWidth.value_or(640));
    height_ = static_cast<int>(plan.captureSize.isValid() ? plan.captureSize.height
                                                          : display.pixelHeight.value_or(360));
    *running_ = true;
    schedule();
    co_return runtime::Result<void, host::ScreenCaptureFailure>{};
  }
  // Changes nothing and reports success. It does not lift a pause: frames come back only with
  // setPaused(false).
  runtime::Task<runtime::Result<void, host::ScreenCaptureFailure>> restart() override {
    co_return runtime::Result<void, host::ScreenCaptureFailure>{};
  }
  runtime::Task<runtime::Result<void, host::ScreenCaptureFailure>> updateConfiguration(
      media::VideoStreamPlan plan) override {
    resize(plan);
    co_return runtime::Result<void, host::ScreenCaptureFailure>{};
  }
  // The display is ignored, as the picture is drawn and not captured; only the plan counts.
  runtime::Task<runtime::Result<void, host::ScreenCaptureFailure>> updateContentFilter(
      host::SessionDisplay, media::VideoStreamPlan plan) override {
    resize(plan);
    co_return runtime::Result<void, host::ScreenCaptureFailure>{};
  }
  runtime::Task<void> stop() override {
    *running_ = false;
    co_return;
  }
  // The last plan given, even after stop(); empty before the first one.
  std::optional<media::VideoStreamPlan> currentPlan() const override { return plan_; }

  int pushed() const { return pushed_; }

 private:
  // The plan is kept even when its size is not valid; the picture then stays as large as it was.
  void resize(const media::VideoStreamPlan& plan) {
    plan_ = plan;
    if (!plan.captureSize.isValid()) return;
    width_ = static_cast<int>(plan.captureSize.width);
    height_ = static_cast<int>(plan.captureSize.height);
  }
  // Posts one step, which posts its successor after painting. The 33333 microseconds therefore
  // count from the end of a frame's work, and the real rate lies a little under 30.
  void schedule() {
    std::weak_ptr<bool> running = running_;
    executor_.postAfter(std::chrono::microseconds(33'333), [this, running] {
      // Must come before any use of `this`: the destructor leaves the posted step behind, and the
      // lock then fails because the bridge held the only owning pointer.
      const auto alive = running.lock();
      if (!alive || !*alive) return;
      // A pause skips the frame but keeps the steps going, so frames resume at the next step, with
      // the picture where it stopped.
      if (!*paused_) push();
      schedule();
    });
  }
  void push() {
    // A grey level that changes every frame and a bar that moves, so every frame differs.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
    // Stays between 64 and 191, so the white bar always stands out. Frame 42 gives 64 + 126 = 190,
    // and frame 43 wraps to 65.
    const auto level = static_cast<std::uint8_t>(64 + (pushed_ * 3) % 128);
    // At width 640 the bar's left edge wraps at 608: frame 75 puts it at 600, frame 76 back at 0.
    // The max keeps the divisor above zero for pictures 32 pixels wide or less.
    const int bar = (pushed_ * 8) % std::max(1, width_ - 32);  // always whole on the picture
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                   static_cast<std::size_t>(x)) * 4];
        const bool onBar = x >= bar && x < bar + 32;
        p[0] = onBar ? 255 : level;
        p[1] = onBar ? 255 : level;
        p[2] = onBar ? 255 : level;
        p[3] = 255;
      }
    }
    platform::webrtc::VideoFrameView frame;
    frame.format = platform::webrtc::VideoPixelFormat::bgra;
    frame.width = width_;
    frame.height = height_;
    // The view points into the local buffer, which is freed when push() returns, so the source may
    // not keep this pointer beyond pushFrame.
    frame.planes[0] = pixels.data();
    frame.strides[0] = width_ * 4;
    frame.timestampMicros = static_cast<std::int64_t>(executor_.clock().nowMicros());
    source_->pushFrame(frame);
    ++pushed_;
  }

  runtime::Executor& executor_;
  std::shared_ptr<platform::webrtc::VideoSource> source_;
  std::shared_ptr<bool> running_;
  std::shared_ptr<const bool> paused_;  // while set, no frame is pushed (the stream stalls)
  std::optional<media::VideoStreamPlan> plan_;
  int width_ = 640;
  int height_ = 360;
  int pushed_ = 0;
};

class ScriptedCaptureFactory final : public host::CaptureBridgeFactory {
 public:
  explicit ScriptedCaptureFactory(runtime::Executor& executor) : executor_(executor) {}

  // The failure callback is dropped, since these bridges never report one. The shared flag means a
  // pause set before a bridge is made holds for it too.
  std::unique_ptr<host::CaptureBridge> makeBridge(std::shared_ptr<platform::webrtc::VideoSource> source,
                                                  std::function<void(host::ScreenCaptureFailure)>) override {
    ++made_;
    return std::make_unique<ScriptedCaptureBridge>(executor_, std::move(source), paused_);
  }
  int made() const { return made_; }
  // Every bridge, made or to be made, stops or resumes pushing frames.
  void setPaused(bool paused) { *paused_ = paused; }

 private:
  runtime::Executor& executor_;
  std::shared_ptr<bool> paused_ = std::make_shared<bool>(false);
  int made_ = 0;
};

}  // namespace vesk::simpad::testing
