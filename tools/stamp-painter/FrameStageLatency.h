#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/stamp-painter/FrameStampLog.h"

namespace vesk::stamp {

// One line of the sender's frame trace: the encoder's RTP timestamp of the frame and the
// CLOCK_MONOTONIC microseconds at which it was captured, reached the video source, was handed to
// the stack, went into the encoder and came out of it.
struct SenderFrameTimes {
  std::uint32_t rtpTimestamp = 0;
  std::int64_t capturedMicros = 0;
  std::int64_t reachedSourceMicros = 0;
  std::int64_t handedToStackMicros = 0;
  std::int64_t encodeStartedMicros = 0;
  std::int64_t encodedMicros = 0;
};

// Reads a trace, skipping comments and malformed lines.
std::vector<SenderFrameTimes> parseSenderFrameTimes(std::istream& in);

// Where the draw-to-decode latency goes, stage by stage, over the frames found in all three
// records: the painter's log (drawn), the sender's trace and the receiver's decodes (first packet
// received, decoder output, decoded). The wire's RTP timestamp is the sender's plus one random
// offset per stream: the offset is the difference most decodes agree on with a frame the sender
// finished encoding in the 100 ms before the decode's first packet came, and each decode then
// names its sender frame exactly. As for the total, each stamp counts once, at its first decode.
struct FrameStageLatency {
  enum Stage : std::size_t {
    drawnToCaptured,          // the painter's copy sent → the capture started taking the picture
    capturedToConverted,      // taking and converting the picture, and the hop to the video source
    convertedToHanded,        // the source's copy into the stack's own buffer
    handedToEncodeStarted,    // the stack's queue to its encoder (frame-rate adaptation included)
    encodeStartedToEncoded,   // the encoder
    encodedToReceived,        // packetising, the send pacer, the network, the receiver's socket
    receivedToDecoderOutput,  // the rest of the frame's packets, the jitter buffer, the decoder
    decoderOutputToDecoded,   // the receiver's copy of the pixels and the hop to its own thread
    drawnToDecoded,           // the whole way, over the same frames
    stageCount
  };
  static constexpr std::array<std::string_view, stageCount> kNames = {
      "drawnToCaptured",        "capturedToConverted", "convertedToHanded",
      "handedToEncodeStarted",  "encodeStartedToEncoded", "encodedToReceived",
      "receivedToDecoderOutput", "decoderOutputToDecoded", "drawnToDecoded"};

  struct Figures {
    double p50Millis = 0;
    double p95Millis = 0;
  };
  std::size_t tracedFrames = 0;  // stamps found in all three records
  std::optional<std::uint32_t> rtpOffset;
  std::array<Figures, stageCount> stages{};

  static FrameStageLatency compute(const FrameStampLog& log, const std::vector<FrameStampDecode>& decodes,
                                   const std::vector<SenderFrameTimes>& sender);
};

}  // namespace vesk::stamp
