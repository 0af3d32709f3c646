#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vesk_Desktop_Host/session/CaptureBridge.h"
#include "core/media/live/VideoEncoderBitrateBudget.h"
#include "core/media/live/VideoPixelSize.h"
#include "core/media/live/VideoStreamPlan.h"
#include "platform/webrtc/WebRTCTypes.h"

// The session's pure decisions about codecs, encodings and sizes. No state, no stack calls.
namespace vesk::host {

// 3 for an H.264 profile-level-id beginning "640c" (any letter case), 2 for "4d", else 1.
int h264ProfilePreferenceRank(const platform::webrtc::RtpCodecCapability& codec);

// The H.264 codecs of `capabilities` (name "H264" in any letter case), highest rank first;
// codecs of equal rank keep the stack's order.
std::vector<platform::webrtc::RtpCodecCapability> rankedH264Codecs(
    const std::vector<platform::webrtc::RtpCodecCapability>& capabilities);

// The preference list: the ranked H.264 codecs, then, in the stack's order, each "rtx" whose
// "apt" names a ranked H.264 payload type, "red", "ulpfec" and "flexfec-03".
std::vector<platform::webrtc::RtpCodecCapability> makeVideoCodecPreferences(
    const std::vector<platform::webrtc::RtpCodecCapability>& allVideo,
    const std::vector<platform::webrtc::RtpCodecCapability>& rankedH264);

// The "profile-level-id" of every negotiated H.264 codec of `parameters`, in codec order.
std::vector<std::string> negotiatedH264ProfileLevelIDs(const platform::webrtc::RtpParameters& parameters);

// The lowest H.264 level_idc whose frame-size and macroblock-rate limits hold `size` at `fps`
// frames per second (0x1f, level 3.1, at least); 0x34 (5.2) when nothing smaller does.
int h264LevelIdc(const media::VideoPixelSize& size, std::int64_t fps);

// Raises the level of every H.264 "profile-level-id" in the video sections of the host's own
// offer to at least the level of `plan`'s capture size and frame-rate ceiling, so that the offer
// of a send-only stream describes the stream the encoder really sends. Lower levels only go up;
// every other byte, and the line separators, stay as they were.
std::string coverH264SendLevel(std::string_view sdp, const media::VideoStreamPlan& plan);

// The pixel size of the display's mode, turned to the display's orientation in points; the size
// in points without a mode.
media::VideoPixelSize sourcePixelSize(const SessionDisplay& display);

// `plan`, but with `previous`'s capture size when frame rate and queue depth are equal and both
// sides differ by at most 7 pixels, so that a tiny viewport change does not restart the encoder.
media::VideoStreamPlan stabilisedVideoStreamPlan(const media::VideoStreamPlan& plan,
                                                 const std::optional<media::VideoStreamPlan>& previous);

// Writes the budget and the plan into every encoding of `parameters`: minimum and maximum bit
// rate, frame-rate ceiling, no scaling, bit-rate priority 1, medium network priority, and the
// plan's degradation preference.
void applyVideoEncodings(platform::webrtc::RtpParameters& parameters, const media::VideoEncoderBitrateBudget& budget,
                         const media::VideoStreamPlan& plan);

// The bandwidth estimator's floor: half the encoder minimum from 1 Mbit/s up, else 500 kbit/s,
// never above the encoder maximum.
std::int64_t estimatorMinimumBitrateBps(const media::VideoEncoderBitrateBudget& budget);

// A bit rate for the stack's 32-bit fields: negative values become 0, larger ones the maximum.
int clampedBitrate(std::int64_t bps);

}  // namespace vesk::host
