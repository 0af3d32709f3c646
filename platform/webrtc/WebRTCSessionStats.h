#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform::webrtc {

// One statistics sample of the session's peer connection. An optional field may be absent and
// absent is never replaced by zero. The fields marked derived are left absent when a report is
// parsed; the statistics monitor fills them from two consecutive samples. Counters (framesDropped,
// the byte counters, nackCount, pliCount, firCount and the ...Total/total... fields) are
// cumulative as the stack reports them.
struct WebRTCSessionStats {
  enum class Route { p2p, turn, unknown };

  Route route = Route::unknown;
  std::optional<std::string> selectedLocalCandidateRelayProtocol;
  std::optional<double> framesPerSecond;
  std::optional<std::uint64_t> framesDropped;
  std::optional<double> roundTripTimeMilliseconds;
  std::optional<double> availableOutgoingBitrateBps;
  std::optional<double> packetLossFraction;
  std::optional<std::string> encoderImplementation;
  std::optional<bool> powerEfficientEncoder;
  std::optional<std::uint32_t> frameWidth;
  std::optional<std::uint32_t> frameHeight;
  std::optional<double> targetBitrateBps;
  std::optional<std::string> qualityLimitationReason;
  double sampleTimestampMicroseconds = 0;
  std::optional<std::uint64_t> mediaBytes;
  std::optional<double> actualBitrateBps;  // derived
  std::optional<std::string> selectedCandidatePairID;
  std::optional<std::uint64_t> transportBytesSent;
  std::optional<std::uint64_t> transportBytesReceived;
  std::optional<double> transportSendBitrateBps;     // derived
  std::optional<double> transportReceiveBitrateBps;  // derived
  std::optional<std::uint64_t> repairBytes;
  std::optional<double> repairBitrateBps;         // derived
  std::optional<double> retransmittedBitrateBps;  // derived
  std::optional<std::string> primaryVideoStreamIdentity;
  std::optional<std::string> repairVideoStreamIdentity;
  std::optional<double> averageEncodeMilliseconds;           // derived
  std::optional<double> averagePacketSendDelayMilliseconds;  // derived
  std::optional<double> averageDecodeMilliseconds;           // derived
  std::optional<double> averageJitterBufferMilliseconds;     // derived
  std::optional<double> averageProcessingMilliseconds;       // derived
  std::optional<double> averageQP;                           // derived
  std::optional<double> packetsSentInInterval;               // derived, primary video packets
  std::optional<std::string> codecMIMEType;
  std::optional<std::uint64_t> retransmittedBytes;
  std::optional<std::uint64_t> nackCount;
  std::optional<std::uint64_t> pliCount;
  std::optional<std::uint64_t> firCount;
  std::optional<double> framesEncodedTotal;
  std::optional<double> keyFramesEncodedTotal;
  std::optional<double> packetsSentTotal;
  std::optional<double> framesDecodedTotal;
  std::optional<double> totalEncodeSeconds;
  std::optional<double> totalPacketSendDelaySeconds;
  std::optional<double> totalDecodeSeconds;
  std::optional<double> totalJitterBufferSeconds;
  std::optional<double> jitterBufferEmittedCount;
  std::optional<double> totalProcessingDelaySeconds;
  std::optional<double> qpSumTotal;

  // Whether a hardware encoder is at work: `powerEfficientEncoder` when known, otherwise
  // whether the encoder implementation's name says so; absent when neither is known.
  std::optional<bool> hardwareEncoderInUse() const;

  bool operator==(const WebRTCSessionStats&) const = default;
};

// "p2p", "turn" or "unknown".
const char* rawValue(WebRTCSessionStats::Route route);
// Accepts exactly the three raw values.
std::optional<WebRTCSessionStats::Route> routeFromRawValue(std::string_view raw);

}  // namespace vesk::platform::webrtc
