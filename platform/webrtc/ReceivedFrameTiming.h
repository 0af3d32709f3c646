#pragma once

#include <cstdint>
#include <optional>

#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::platform::webrtc {

// Where a received frame's time went, for latency measurements: the frame's RTP timestamp as it
// came over the wire (the sender's own stamp plus the stream's fixed random offset), when its
// first packet arrived and when the decoder handed it over (both CLOCK_MONOTONIC microseconds).
struct ReceivedFrameTiming {
  std::uint32_t rtpTimestamp = 0;
  std::optional<std::int64_t> firstPacketReceivedMicros;
  std::int64_t decodedMicros = 0;
};

// A remote-video observer that also implements this gets each frame's timing just before the
// frame itself, on the same executor; others pay nothing for it.
class ReceivedFrameTimingObserver {
 public:
  virtual ~ReceivedFrameTimingObserver() = default;
  virtual void onFrameTiming(PeerConnectionID, const ReceivedFrameTiming&) = 0;
};

}  // namespace vesk::platform::webrtc
