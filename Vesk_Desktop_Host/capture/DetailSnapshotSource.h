#pragma once

#include <cstdint>
#include <optional>

#include "Vesk_Desktop_Host/capture/DetailSnapshotFrame.h"
#include "Vesk_Desktop_Host/capture/ScreenCaptureBridgeError.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"

namespace vesk::host {

// What the detail plane reads of a session's capture: a still of the newest delivered frame and
// the capture timestamp of the frame retained now (so a run can tell that a newer frame came).
// The capture bridge is the product's source. Main thread.
class DetailSnapshotSource {
 public:
  virtual ~DetailSnapshotSource() = default;

  // A main-thread task.
  virtual runtime::Task<runtime::Result<DetailSnapshotFrame, ScreenCaptureBridgeError>> makeDetailSnapshot() = 0;
  // The timestamp of the retained frame, none when no frame is retained.
  virtual std::optional<std::int64_t> latestDetailBaseFrameTimestamp() const = 0;
};

}  // namespace vesk::host
