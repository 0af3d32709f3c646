#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/media/live/FeatureHotPathActivation.h"
#include "core/media/quality/RetinaFlowSample.h"
#include "core/media/live/VideoStreamPlan.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Result.h"
#include "core/runtime/SerialQueue.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "Vesk_Desktop_Host/capture/CaptureStreamGenerationFence.h"
#include "Vesk_Desktop_Host/capture/DetailSnapshotFrame.h"
#include "Vesk_Desktop_Host/capture/HostCaptureDeliveryPacer.h"
#include "Vesk_Desktop_Host/capture/HostCapturePacingProbe.h"
#include "Vesk_Desktop_Host/capture/HostCaptureStillRepeater.h"
#include "Vesk_Desktop_Host/capture/RetinaFlowFrameAnalyzer.h"
#include "Vesk_Desktop_Host/capture/ScreenCaptureBridgeError.h"
#include "platform/capture/ScreenCapture.h"
#include "platform/webrtc/MediaTrack.h"

namespace vesk::host {

// What a bridge runs on. The executors, the capture facility and the clock outlive the bridge.
struct ScreenCaptureRTCBridgeEnvironment {
  runtime::Executor* mainExecutor = nullptr;      // the main thread
  platform::capture::ScreenCapture* capture = nullptr;
  runtime::Executor* utilityExecutor = nullptr;   // detail snapshot conversion, off the main thread
  const runtime::Clock* uptimeClock = nullptr;    // RetinaFlow sample times and the pacer's clock
  std::unique_ptr<runtime::SerialQueue> captureQueue;  // screen samples and the frame path
  std::unique_ptr<runtime::SerialQueue> pacerQueue;    // the delivery pacer
  std::unique_ptr<RetinaFlowFrameAnalyzer> analyzer;   // none when it cannot be made
  // Makes the capture and delivery pacing probes (the program decides, from its environment's
  // VESK_CAPTURE_PACING_PATH).
  bool pacingProbes = false;

  // Thread-backed queues "dev.vesk.capture" and "com.quintarvel907.vesk.capture-delivery-pacer",
  // the uptime clock, no analyzer.
  static ScreenCaptureRTCBridgeEnvironment standard(runtime::Executor& mainExecutor,
                                                    platform::capture::ScreenCapture& capture,
                                                    runtime::Executor& utilityExecutor);
};

// Captures one display and feeds its frames to the session's video source: straight from the
// capture queue, or through the delivery pacer for a retina plan at 60 frames per second. It also
// makes RetinaFlow samples, keeps the newest delivered frame for detail snapshots, and reports a
// stream that stops on its own. One bridge serves one session and gets no audio.
//
// Control operations, `currentPlan` and `activeDisplay` belong to the main thread; the stream
// callbacks come on the capture queue (samples) or any thread (stop errors). Made with `make` and
// held by shared_ptr: the stream and the pacer hold it weakly, and when the last reference is
// dropped off the main thread the destruction is carried over to the main thread.
class ScreenCaptureRTCBridge final : public platform::capture::CaptureStreamOutput,
                                     public platform::capture::CaptureStreamDelegate,
                                     public std::enable_shared_from_this<ScreenCaptureRTCBridge> {
 public:
  using RetinaFlowSampleHandler = std::function<void(const media::RetinaFlowSample&)>;
  using CaptureFailureHandler = std::function<void(const ScreenCaptureFailure&)>;

  // `source` is the video source of the session's video track. The pacing probes are made when
  // the environment asks for them.
  static std::shared_ptr<ScreenCaptureRTCBridge> make(std::shared_ptr<platform::webrtc::VideoSource> source,
                                                      RetinaFlowSampleHandler onRetinaFlowSample,
                                                      CaptureFailureHandler onCaptureFailure,
                                                      ScreenCaptureRTCBridgeEnvironment environment);
  ~ScreenCaptureRTCBridge() override;
  ScreenCaptureRTCBridge(const ScreenCaptureRTCBridge&) = delete;
  ScreenCaptureRTCBridge& operator=(const ScreenCaptureRTCBridge&) = delete;

  // Main thread. Switches RetinaFlow sampling and detail-frame retention; turning retention off
  // drops the retained frame at once.
  void setCaptureFeatures(media::FeatureHotPathActivation activation);

  // Main-thread tasks (start them on the main executor). A plan whose size or effective rate a
  // stream cannot take fails with the facility's `invalidConfiguration` before anything changes.
  runtime::Task<ScreenCaptureBridgeResult> start(platform::capture::CaptureDisplay display, media::VideoStreamPlan plan);
  runtime::Task<ScreenCaptureBridgeResult> restart();
  runtime::Task<ScreenCaptureBridgeResult> updateConfiguration(media::VideoStreamPlan plan);
  runtime::Task<ScreenCaptureBridgeResult> updateContentFilter(platform::capture::CaptureDisplay display,
                                                               media::VideoStreamPlan plan);
  runtime::Task<void> stop();
  runtime::Task<runtime::Result<DetailSnapshotFrame, ScreenCaptureBridgeError>> makeDetailSnapshot();

  // Main thread.
  const std::optional<media::VideoStreamPlan>& currentPlan() const { return currentPlan_; }
  const std::optional<platform::capture::CaptureDisplay>& activeDisplay() const { return activeDisplay_; }
  bool hasStream() const { return stream_ != nullptr; }
  RetinaFlowFrameAnalyzer* retinaFlowAnalyzer() const { return analyzer_.get(); }

  // Any thread: the retained frame, under its lock.
  std::optional<DetailUncheckedPixelBuffer> latestDetailBaseFrame() const;
  // For diagnostics and tests.
  bool pacerEnabled() const { return deliveryPacer_->enabled(); }
  std::uint64_t pacerPeriodNanoseconds() const { return deliveryPacer_->periodNanoseconds(); }
  HostCapturePacingProbe* capturePacingProbe() const { return capturePacingProbe_.get(); }
  HostCapturePacingProbe* deliveryPacingProbe() const { return deliveryPacingProbe_.get(); }
  std::optional<platform::capture::CaptureStreamID> activeStreamIdentity() const {
    return streamGenerationFence_.activeIdentity();
  }

  // Stream callbacks.
  void streamDidOutputSample(platform::capture::CaptureStreamID stream, const platform::capture::CaptureSample& sample,
                             platform::capture::CaptureOutputType type) override;
  void streamDidStopWithError(platform::capture::CaptureStreamID stream,
                              const platform::capture::CaptureError& error) override;

 private:
  ScreenCaptureRTCBridge(std::shared_ptr<platform::webrtc::VideoSource> source,
                         RetinaFlowSampleHandler onRetinaFlowSample, CaptureFailureHandler onCaptureFailure,
                         ScreenCaptureRTCBridgeEnvironment environment);

  // Control helpers (main thread).
  void configurePacer(const media::VideoStreamPlan& plan);
  // Before the stream starts on a new display or size: a new generation of still-screen repeats
  // (none until the next delivered frame), and the source forgets the picture it kept.
  void beginNewPicture();
  void adaptSource(const media::VideoStreamPlan& plan);
  void dropDetailFrame();
  enum class StreamCall { start, stop, updateConfiguration, updateContentFilter };
  runtime::Task<std::optional<platform::capture::CaptureError>> callStream(
      std::shared_ptr<platform::capture::CaptureStream> stream, StreamCall call,
      platform::capture::CaptureStreamConfiguration configuration, platform::capture::CaptureContentFilter filter);
  // The shared tail of start and restart; on success the new stream is set.
  runtime::Task<ScreenCaptureBridgeResult> startStream(platform::capture::CaptureDisplay display,
                                                       media::VideoStreamPlan plan,
                                                       platform::capture::CaptureStreamConfiguration configuration);
  runtime::Task<runtime::Result<platform::capture::ShareableContent, platform::capture::CaptureError>>
  fetchShareableContent();

  // Frame path.
  void handleScreenSample(const platform::capture::CaptureSample& sample);
  void deliverFrame(const std::shared_ptr<const platform::capture::CapturePixelBuffer>& picture,
                    std::int64_t sourceTimestampNanoseconds, std::int64_t frameTimestampNanoseconds);
  std::uint64_t nowMicros() const { return uptimeClock_->nowMicros(); }

  // Destroyed last: everything below may post to or wait for them.
  std::unique_ptr<runtime::SerialQueue> captureQueue_;
  std::unique_ptr<runtime::SerialQueue> pacerQueue_;

  runtime::Executor* mainExecutor_;
  platform::capture::ScreenCapture* capture_;
  runtime::Executor* utilityExecutor_;
  const runtime::Clock* uptimeClock_;
  runtime::ThreadChecker mainThread_;

  // The capturer binding: frames reach the source only while it exists.
  std::weak_ptr<platform::webrtc::VideoSource> source_;
  RetinaFlowSampleHandler onRetinaFlowSample_;
  CaptureFailureHandler onCaptureFailure_;
  std::unique_ptr<RetinaFlowFrameAnalyzer> analyzer_;
  std::unique_ptr<HostCapturePacingProbe> capturePacingProbe_;
  std::unique_ptr<HostCapturePacingProbe> deliveryPacingProbe_;
  std::shared_ptr<HostCaptureDeliveryPacer<HostCaptureFrame>> deliveryPacer_;
  std::shared_ptr<HostCaptureStillRepeater> stillRepeater_;  // on the pacer queue
  CaptureStreamGenerationFence streamGenerationFence_;

  mutable std::mutex featureLock_;
  bool samplesRetinaFlowCapture_ VESK_GUARDED_BY(featureLock_) = false;
  bool retainsDetailFrames_ VESK_GUARDED_BY(featureLock_) = false;

  // Main thread only.
  std::shared_ptr<platform::capture::CaptureStream> stream_;
  std::optional<platform::capture::CaptureDisplay> activeDisplay_;
  std::optional<media::VideoStreamPlan> currentPlan_;

  mutable std::mutex detailFrameLock_;
  std::optional<DetailUncheckedPixelBuffer> latestDetailBaseFrame_ VESK_GUARDED_BY(detailFrameLock_);

  // Direct and paced delivery may overlap for a moment while a plan changes; the source takes one
  // caller at a time, and the I420 planes are reused from frame to frame.
};

}  // namespace vesk::host
