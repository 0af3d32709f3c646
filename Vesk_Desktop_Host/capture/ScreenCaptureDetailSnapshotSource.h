#pragma once

#include <memory>

#include "Vesk_Desktop_Host/capture/DetailSnapshotSource.h"

namespace vesk::host {

class ScreenCaptureRTCBridge;

// The capture bridge as the detail plane's snapshot source. Holds the bridge weakly: a bridge
// that is gone gives `notStarted` and no retained frame. Main thread.
class ScreenCaptureDetailSnapshotSource final : public DetailSnapshotSource {
 public:
  explicit ScreenCaptureDetailSnapshotSource(std::weak_ptr<ScreenCaptureRTCBridge> bridge) : bridge_(std::move(bridge)) {}

  runtime::Task<runtime::Result<DetailSnapshotFrame, ScreenCaptureBridgeError>> makeDetailSnapshot() override;
  std::optional<std::int64_t> latestDetailBaseFrameTimestamp() const override;

 private:
  std::weak_ptr<ScreenCaptureRTCBridge> bridge_;
};

}  // namespace vesk::host
