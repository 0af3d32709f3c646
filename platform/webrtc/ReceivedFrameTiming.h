#pragma once

#include <cstdint>
#include <optional>

#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::platform::webrtc {

// Where a received frame's time went, for latency measurements: the sender's capture time as the
// stack estimates it from the sender's reports (NTP milliseconds; absent before the first
// report), when the frame's first packet arrived and when the decoder handed the frame over
// (both CLOCK_MONOTONIC microseconds).
struct ReceivedFrameTiming {
  std::optional<std::int64_t> captureNtpMillis;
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
