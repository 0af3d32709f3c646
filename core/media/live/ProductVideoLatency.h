#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vesk::media {

// Latency settings of the WebRTC stack and the encoder, the same for every session.
namespace ProductVideoLatency {

// Largest delay the send pacer may add. Whatever the estimate, the pacer drains its queue at
// least at queue size / this delay. The stack's RTP module spaces its RTCP reports by the send
// rate it measures (360 s / rate in kbit/s, drawn in [1/2, 3/2] of that in whole milliseconds),
// and a zero interval aborts the process on the stack's debug check: possible once the measured
// rate passes 180 Mbit/s. A burst that follows a second without packets of its kind
// (retransmissions on a clean link, video after the encoder skipped frames) is measured over its
// first milliseconds, so the counters read the drain rate itself. A full-screen change of text
// at 1920x1080 encodes to up to about 1 MB: drained within 16 ms that is 500 Mbit/s, within
// 50 ms under 180. Frames that the paced rate sends within 16 ms anyway (most; not full-screen
// changes or key frames) are not delayed by this bound.
inline constexpr std::int64_t pacingMaxDelayMilliseconds = 50;
// Playout-delay range the sender asks the receiver for: render as soon as decoded, never buffer
// more than a tenth of a second.
inline constexpr std::int64_t minimumPlayoutDelayMilliseconds = 0;
inline constexpr std::int64_t maximumPlayoutDelayMilliseconds = 100;
// The encoder gets this share of the bit rate the stack grants, leaving headroom so that key
// frames and bursts do not overshoot the estimate and build queues.
inline constexpr double encoderBitrateScale = 0.65;

// `bitrate` × 0.65, truncated towards zero; always fits.
constexpr std::uint32_t scaledEncoderBitrate(std::uint32_t bitrate) {
  return static_cast<std::uint32_t>(static_cast<double>(bitrate) * encoderBitrateScale);
}

}  // namespace ProductVideoLatency

// The field trials the WebRTC stack is initialised with, once per process before any factory is
// made: "WebRTC-Video-Pacing" → "max_delay:50ms" and "WebRTC-ForceSendPlayoutDelay" →
// "min_ms:0,max_ms:100". Built on first use (thread-safe) and the same object afterwards.
const std::map<std::string, std::string>& productVideoFieldTrials();

}  // namespace vesk::media
