// The per-frame side of the capture bridge: screen samples, RetinaFlow samples, delivery to the
// video source, the retained detail frame and the detail snapshot.
#include <cmath>

#include "Vesk_Desktop_Host/capture/CaptureFrameInfoReader.h"
#include "Vesk_Desktop_Host/capture/ScreenCaptureRTCBridge.h"
#include "platform/capture/NV12Conversion.h"

namespace vesk::host {
namespace {

using platform::capture::CaptureFrameStatus;
using platform::capture::CapturePixelBuffer;

// Both sides are capped before they are multiplied, so the product is at most 16,384 × 16,384 =
// 268,435,456 and cannot overflow 64 bits.
constexpr std::int64_t kMaximumSnapshotSide = 16'384;
// The total is a tighter limit than the sides: 2560 × 1440 = 3,686,400 pixels passes, while 3840 ×
// 2160 = 8,294,400 is refused although each side is allowed.
constexpr std::int64_t kMaximumSnapshotPixels = 5'033'164;

bool snapshotSizeAllowed(std::int64_t width, std::int64_t height) {
  return width >= 1 && width <= kMaximumSnapshotSide && height >= 1 && height <= kMaximumSnapshotSide &&
         width * height <= kMaximumSnapshotPixels;
}

// Presentation time in nanoseconds, or none when it is not finite, negative or too large.
std::optional<std::int64_t> sourceTimestampNanoseconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  const double nanoseconds = seconds * 1e9;
  // The literal is 2^63, the first double above the signed 64-bit range; converting it or anything
  // larger would be undefined. A time of 1.5 s passes and gives 1,500,000,000.
  if (!(nanoseconds < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(nanoseconds);
}

// Runs on the utility executor with the frame and size that makeDetailSnapshot captured. The
// checks come before the allocation, so a mismatched picture, a timestamp of zero or less, or an
// oversized picture costs no memory.
runtime::Result<DetailSnapshotFrame, ScreenCaptureBridgeError> convertSnapshot(const DetailUncheckedPixelBuffer& frame,
                                                                              std::int64_t width, std::int64_t height) {
  const CapturePixelBuffer& picture = *frame.value;
  if (picture.width() != width || picture.height() != height || frame.timestampNanoseconds <= 0 ||
      !snapshotSizeAllowed(width, height)) {
    return runtime::fail(ScreenCaptureBridgeError::invalidDetailSnapshot);
  }
  DetailSnapshotFrame snapshot;
  snapshot.widthPixels = width;
  snapshot.heightPixels = height;
  snapshot.sourceFrameTimestampNanoseconds = frame.timestampNanoseconds;
  // Rows are packed with no padding at four bytes a pixel: 1920 × 1080 has a stride of 7,680 and
  // takes 8,294,400 bytes. The size limits keep the stride within an int.
  snapshot.compactBGRA.assign(static_cast<std::size_t>(width * 4 * height), 0);
  platform::capture::convertNV12ToBGRA(picture, snapshot.compactBGRA.data(), static_cast<int>(width * 4));
  return snapshot;
}

}  // namespace

void ScreenCaptureRTCBridge::streamDidOutputSample(platform::capture::CaptureStreamID stream,
                                                   const platform::capture::CaptureSample& sample,
                                                   platform::capture::CaptureOutputType type) {
  // A callback from a stream the fence does not admit is dropped before it can touch any frame
  // state.
  if (!streamGenerationFence_.admits(stream)) return;
  // The session gives the bridge no audio device, so audio samples have nowhere to go.
  if (type != platform::capture::CaptureOutputType::screen) return;
  handleScreenSample(sample);
}

void ScreenCaptureRTCBridge::streamDidStopWithError(platform::capture::CaptureStreamID stream,
                                                    const platform::capture::CaptureError& error) {
  if (!streamGenerationFence_.admits(stream)) return;
  if (onCaptureFailure_) onCaptureFailure_(ScreenCaptureFailure{error.domain, error.code});
}

void ScreenCaptureRTCBridge::handleScreenSample(const platform::capture::CaptureSample& sample) {
  if (!sample.valid) return;
  const std::optional<std::int64_t> status = CaptureFrameInfoReader::frameStatus(sample);
  if (!status) return;
  bool sampling = false;
  // An idle sample brings no new picture to deliver. It only gives the RetinaFlow consumer a timer
  // tick with a fixed 2 × 2 frame size, and returns before the pacer.
  if (*status == static_cast<std::int64_t>(CaptureFrameStatus::idle)) {
    {
      // The flag is copied under the lock and the callback runs after its release, so the consumer
      // is never called with featureLock_ held here.
      std::lock_guard lock(featureLock_);
      sampling = samplesRetinaFlowCapture_;
    }
    if (!sampling || !onRetinaFlowSample_) return;
    media::RetinaFlowSample idle;
    idle.monotonicMicros = nowMicros();
    idle.kind = media::RetinaFlowSampleKind::settlingTimer;
    idle.frameSize = media::VideoPixelSize{2, 2};
    onRetinaFlowSample_(idle);
    return;
  }
  if (*status != static_cast<std::int64_t>(CaptureFrameStatus::complete)) return;
  const std::shared_ptr<const CapturePixelBuffer>& picture = sample.imageBuffer;
  if (!picture) return;

  {
    std::lock_guard lock(featureLock_);
    sampling = samplesRetinaFlowCapture_;
  }
  // Sampling comes before the timestamp check, so a complete frame whose presentation time is
  // unusable still yields a RetinaFlow sample although it is not delivered.
  if (sampling) {
    media::RetinaFlowSample captured;
    captured.kind = media::RetinaFlowSampleKind::capturedFrame;
    captured.frameSize = media::VideoPixelSize{picture->width(), picture->height()};
    if (analyzer_) captured.visualChange = analyzer_->analyze(picture);
    // The clock is read after the analysis, so the sample's time includes the time the analyzer
    // took.
    captured.monotonicMicros = nowMicros();
    captured.dirtyRects = CaptureFrameInfoReader::dirtyRects(sample);
    if (onRetinaFlowSample_) onRetinaFlowSample_(captured);
  }

  const double seconds = sample.presentationTimeSeconds;
  const std::optional<std::int64_t> timestamp = sourceTimestampNanoseconds(seconds);
  if (!timestamp) return;
  // This probe sees source times before pacing; the one in deliverFrame sees the times frames are
  // delivered with.
  if (capturePacingProbe_) capturePacingProbe_->record(seconds);
  // Paced while the pacer takes frames; one it refuses (also one offered as it is being disabled)
  // is delivered here, since the stream will not give this picture again.
  if (!deliveryPacer_->submit(HostCaptureFrame{picture, *timestamp})) deliverFrame(picture, *timestamp, *timestamp);
}

// The frame timestamp goes to the probe and the video source, while the source timestamp stays
// with the retained detail frame. The two are equal when handleScreenSample delivers directly.
void ScreenCaptureRTCBridge::deliverFrame(const std::shared_ptr<const CapturePixelBuffer>& picture,
                                          std::int64_t sourceTimestampNanoseconds,
                                          std::int64_t frameTimestampNanoseconds) {
  // The picture is NV12 in BT.709 video range with the sRGB curve by construction; the source
  // takes it as it is, with no conversion or copy on this path.
  if (deliveryPacingProbe_) deliveryPacingProbe_->record(static_cast<double>(frameTimestampNanoseconds) / 1e9);
  // The source is held weakly. If it is gone the push is skipped, but the repeater is still told
  // and the detail frame is still kept.
  if (auto source = source_.lock()) {
    platform::webrtc::VideoFrameView view;
    view.format = platform::webrtc::VideoPixelFormat::nv12;
    view.width = picture->width();
    view.height = picture->height();
    view.planes[0] = picture->luma();
    view.planes[1] = picture->chroma();
    view.strides[0] = picture->lumaStride();
    view.strides[1] = picture->chromaStride();
    // Whole microseconds, rounded down: 1,234,567 ns becomes 1,234.
    view.timestampMicros = frameTimestampNanoseconds / 1000;
    source->pushFrame(view);
  }
  stillRepeater_->delivered();
  bool retains = false;
  {
    std::lock_guard lock(featureLock_);
    retains = retainsDetailFrames_;
  }
  // A frame at time zero is delivered but not retained, because convertSnapshot refuses a
  // timestamp that is not positive.
  if (retains && sourceTimestampNanoseconds > 0) {
    std::lock_guard lock(detailFrameLock_);
    latestDetailBaseFrame_ = DetailUncheckedPixelBuffer{picture, sourceTimestampNanoseconds};
  }
}

runtime::Task<runtime::Result<DetailSnapshotFrame, ScreenCaptureBridgeError>>
ScreenCaptureRTCBridge::makeDetailSnapshot() {
  using Outcome = runtime::Result<DetailSnapshotFrame, ScreenCaptureBridgeError>;
  // Keeps the bridge alive while the coroutine is suspended.
  auto self = shared_from_this();
  mainThread_.check();
  if (!activeDisplay_ || !currentPlan_) co_return runtime::fail(ScreenCaptureBridgeError::notStarted);
  const std::int64_t width = currentPlan_->captureSize.width;
  const std::int64_t height = currentPlan_->captureSize.height;
  if (!snapshotSizeAllowed(width, height)) co_return runtime::fail(ScreenCaptureBridgeError::detailAtlasBudgetExceeded);
  std::optional<DetailUncheckedPixelBuffer> frame = latestDetailBaseFrame();
  // The retained frame may still have the size of an earlier plan, so it must match the current
  // one exactly; it is not scaled.
  if (!frame || !frame->value || frame->value->width() != width || frame->value->height() != height) {
    co_return runtime::fail(ScreenCaptureBridgeError::detailBaseFrameUnavailable);
  }
  // Named starter and awaiter: see the note on co_await temporaries in ScreenCaptureRTCBridge.cpp.
  std::function<void(runtime::Completion<Outcome>)> starter = [&](runtime::Completion<Outcome> done) {
    // The frame is captured by value, so its shared picture outlives the replacement of the
    // retained frame by a newer delivery during the conversion.
    utilityExecutor_->post([frame = *frame, width, height, done] { done(convertSnapshot(frame, width, height)); });
  };
  auto awaiter = runtime::awaitCompletion<Outcome>(std::move(starter));
  std::optional<Outcome> outcome = co_await awaiter;
  if (!outcome) co_return runtime::fail(ScreenCaptureBridgeError::invalidDetailSnapshot);
  co_return std::move(*outcome);
}

}  // namespace vesk::host
