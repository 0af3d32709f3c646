#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vesk::media {

// Latency settings of the WebRTC stack and the encoder, the same for every session.
namespace ProductVideoLatency {

// Largest delay the send pacer may add: whatever the estimate, the pacer drains its queue at least
// at queue size / this delay, so a full-screen change of text leaves within a frame interval
// instead of queueing behind the estimate.
inline constexpr std::int64_t pacingMaxDelayMilliseconds = 16;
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
// made: "WebRTC-Video-Pacing" → "max_delay:16ms" and "WebRTC-ForceSendPlayoutDelay" →
// "min_ms:0,max_ms:100". Built on first use (thread-safe) and the same object afterwards.
const std::map<std::string, std::string>& productVideoFieldTrials();

}  // namespace vesk::media
