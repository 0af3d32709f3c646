/*
 * Forwards both queries to the bridge, locking the weak reference anew on each call, so a bridge
 * that goes away between calls is noticed at the next one.
 */
#include "Vesk_Desktop_Host/capture/ScreenCaptureDetailSnapshotSource.h"

#include "Vesk_Desktop_Host/capture/ScreenCaptureRTCBridge.h"

namespace vesk::host {

runtime::Task<runtime::Result<DetailSnapshotFrame, ScreenCaptureBridgeError>>
ScreenCaptureDetailSnapshotSource::makeDetailSnapshot() {
  // This strong reference lives in the coroutine frame and keeps the bridge alive while the
  // snapshot is awaited.
  std::shared_ptr<ScreenCaptureRTCBridge> bridge = bridge_.lock();
  if (!bridge) co_return runtime::fail(ScreenCaptureBridgeError::notStarted);
  // A named task: temporaries inside a co_await expression are destroyed twice by the compiler
  // we build with.
  runtime::Task<runtime::Result<DetailSnapshotFrame, ScreenCaptureBridgeError>> taking = bridge->makeDetailSnapshot();
  co_return co_await taking;
}

std::optional<std::int64_t> ScreenCaptureDetailSnapshotSource::latestDetailBaseFrameTimestamp() const {
  const std::shared_ptr<ScreenCaptureRTCBridge> bridge = bridge_.lock();
  if (!bridge) return std::nullopt;
  const std::optional<DetailUncheckedPixelBuffer> frame = bridge->latestDetailBaseFrame();
  // A live bridge that retains no frame answers the same as a bridge that is gone.
  if (!frame) return std::nullopt;
  return frame->timestampNanoseconds;
}

}  // namespace vesk::host
