// vesk-stamp-latency: joins the painter's log with the receiver's decoded stamps and prints the
// draw-to-decode latency as one JSON object.
//
//   vesk-stamp-latency PAINTER-LOG DECODES [SENDER-TRACE]
//
// DECODES has one line per decoded frame, "<counter> <CLOCK_MONOTONIC microseconds>" (see
// FrameStampLog.h). Prints
// {"decodedStamps":N,"matched":N,"p50Millis":x,"p95Millis":x,"p99Millis":x,"maxMillis":x}; with
// the sender's frame trace (see FrameStageLatency.h) also "tracedFrames":N and "stages":[{"stage":
// name,"p50Millis":x,"p95Millis":x}, ...] in the order a frame passes them.

#include <cstdio>
#include <fstream>
#include <string>

#include "tools/stamp-painter/FrameStageLatency.h"
#include "tools/stamp-painter/FrameStampLog.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: vesk-stamp-latency PAINTER-LOG DECODES [SENDER-TRACE]\n");
    return 0;
  }
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: vesk-stamp-latency PAINTER-LOG DECODES [SENDER-TRACE]\n");
    return 2;
  }
  std::ifstream painter(argv[1]);
  if (!painter) {
    std::fprintf(stderr, "vesk-stamp-latency: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ifstream decodes(argv[2]);
  if (!decodes) {
    std::fprintf(stderr, "vesk-stamp-latency: cannot read %s\n", argv[2]);
    return 1;
  }
  const auto log = vesk::stamp::FrameStampLog::parse(painter);
  const auto decoded = vesk::stamp::parseFrameStampDecodes(decodes);
  const auto latency = vesk::stamp::FrameStampLatency::compute(log, decoded);
  std::printf(
      "{\"decodedStamps\":%zu,\"matched\":%zu,\"p50Millis\":%.2f,\"p95Millis\":%.2f,\"p99Millis\":%.2f,"
      "\"maxMillis\":%.2f",
      latency.decodedStamps, latency.matched, latency.p50Millis, latency.p95Millis, latency.p99Millis,
      latency.maxMillis);
  if (argc == 4) {
    std::ifstream trace(argv[3]);
    if (!trace) {
      std::fprintf(stderr, "vesk-stamp-latency: cannot read %s\n", argv[3]);
      return 1;
    }
    using vesk::stamp::FrameStageLatency;
    const auto stages = FrameStageLatency::compute(log, decoded, vesk::stamp::parseSenderFrameTimes(trace));
    std::printf(",\"tracedFrames\":%zu,\"stages\":[", stages.tracedFrames);
    // Without a wire offset no frame was named and every figure is 0: the list stays empty.
    if (stages.tracedFrames == 0) {
      std::printf("]}\n");
      return 0;
    }
    for (std::size_t i = 0; i < FrameStageLatency::stageCount; ++i) {
      std::printf("%s{\"stage\":\"%s\",\"p50Millis\":%.2f,\"p95Millis\":%.2f}", i == 0 ? "" : ",",
                  std::string(FrameStageLatency::kNames[i]).c_str(), stages.stages[i].p50Millis,
                  stages.stages[i].p95Millis);
    }
    std::printf("]");
  }
  std::printf("}\n");
  return 0;
}
