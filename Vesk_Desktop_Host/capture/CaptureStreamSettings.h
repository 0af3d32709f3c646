#pragma once

#include <cstdint>

#include "core/media/live/VideoStreamPlan.h"
#include "core/runtime/Result.h"
#include "platform/capture/CaptureTypes.h"

namespace vesk::host::CaptureStreamSettings {

// Only a retina plan at exactly 60 frames per second is paced: it captures at up to 120 and the
// pacer delivers 60. Every other plan captures at its own rate and goes straight to the source.
bool pacesDelivery(const media::VideoStreamPlan& plan);

// 120 for a paced plan, else the plan's `maximumFPS`.
std::int64_t effectiveCaptureRate(const media::VideoStreamPlan& plan);

// The stream configuration of a plan: its capture size, a minimum frame interval of one over the
// effective rate, the plan's queue depth, NV12 BT.709 video range, no cursor, no audio. Fails
// with `invalidConfiguration` before anything is touched when a side is outside 1 ... 16,384,
// the effective rate outside 1 ... 120 or the queue depth outside 1 ... 8.
runtime::Result<platform::capture::CaptureStreamConfiguration, platform::capture::CaptureError> streamConfiguration(
    const media::VideoStreamPlan& plan);

}  // namespace vesk::host::CaptureStreamSettings
