#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "Vesk_Desktop_Host/capture/RetinaFlowHostApplication.h"
#include "core/media/live/StringEnum.h"
#include "core/media/quality/RetinaFlowApplyAuthorityReason.h"
#include "core/media/quality/RetinaFlowObservabilitySnapshot.h"

namespace vesk::host {

// The phase of a visual-calibration run that the RetinaFlow figures are labelled with.
enum class C1VisualCalibrationWorkload {
  warmup,
  staticReference,
  fineTextScroll,
  videoMotion,
  windowTransition,
  staticRecovery,
  complete,
};

// One RetinaFlow observability report as the session logs it: the accumulator's snapshot with
// the calibration figures and the authority's mode and reasons of the coordinator's start.
struct RetinaFlowHostObservability {
  media::RetinaFlowObservabilitySnapshot snapshot;
  std::optional<C1VisualCalibrationWorkload> calibrationWorkload;
  std::optional<std::uint64_t> calibrationFirstMotionLatencyMicros;
  std::optional<std::uint64_t> calibrationFirstStillLatencyMicros;
  std::uint64_t calibrationCapturedBeforeFirstMotionCount = 0;
  std::uint64_t calibrationCapturedNonMotionAfterFirstMotionCount = 0;
  RetinaFlowHostApplicationMode applicationMode = RetinaFlowHostApplicationMode::shadow;
  std::set<media::RetinaFlowApplyAuthorityReason> authorityReasons;

  friend bool operator==(const RetinaFlowHostObservability&, const RetinaFlowHostObservability&) = default;
};

}  // namespace vesk::host

namespace vesk::media {
template <>
struct StringEnumCases<host::C1VisualCalibrationWorkload> {
  static constexpr std::array<std::string_view, 7> names{
      "warmup", "static_reference", "fine_text_scroll", "video_motion", "window_transition", "static_recovery",
      "complete"};
};
}  // namespace vesk::media
