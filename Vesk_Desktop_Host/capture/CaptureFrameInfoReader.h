#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/media/quality/RetinaFlowPixelRect.h"
#include "platform/capture/CaptureSample.h"

namespace vesk::host::CaptureFrameInfoReader {

// The frame status of a screen sample: its frame information's status entry taken as an integer,
// directly or from a number object; none for anything else.
std::optional<std::int64_t> frameStatus(const platform::capture::CaptureSample& sample);

// The dirty rectangles of a screen sample. Absent when there is no entry or it is not a list of
// rectangles; an empty list stays empty. Each rectangle is standardised and snapped outwards to
// whole pixels; any rectangle that is empty, not finite or out of range turns the whole result
// into the one-element sentinel (-1, 0, 1, 1), which the quality rules treat as unreliable.
std::optional<std::vector<media::RetinaFlowPixelRect>> dirtyRects(const platform::capture::CaptureSample& sample);

inline constexpr media::RetinaFlowPixelRect kInvalidDirtyRectSentinel{-1, 0, 1, 1};

}  // namespace vesk::host::CaptureFrameInfoReader
