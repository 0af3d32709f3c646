#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "Vesk_Desktop_Host/capture/ScreenCaptureFailure.h"
#include "core/runtime/Result.h"
#include "platform/capture/CaptureTypes.h"

namespace vesk::host {

// The bridge's own failures; they carry no message text.
enum class ScreenCaptureBridgeError {
  notStarted,
  displayUnavailable,
  detailAtlasBudgetExceeded,
  detailBaseFrameUnavailable,
  invalidDetailSnapshot,
};

const char* screenCaptureBridgeErrorName(ScreenCaptureBridgeError error);

// What a control operation of the bridge fails with: its own error, or the capture facility's
// error unchanged (with its domain and code).
using ScreenCaptureBridgeFailure = std::variant<ScreenCaptureBridgeError, platform::capture::CaptureError>;
using ScreenCaptureBridgeResult = runtime::Result<void, ScreenCaptureBridgeFailure>;

}  // namespace vesk::host
