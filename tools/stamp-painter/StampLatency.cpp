// vesk-stamp-latency: joins the painter's log with the receiver's decoded stamps and prints the
// draw-to-decode latency as one JSON object.
//
//   vesk-stamp-latency PAINTER-LOG DECODES
//
// DECODES has one line per decoded frame, "<counter> <CLOCK_MONOTONIC microseconds>". Prints
// {"decodedStamps":N,"matched":N,"p50Millis":x,"p95Millis":x,"p99Millis":x,"maxMillis":x}.

#include <cstdio>
#include <fstream>

#include "tools/stamp-painter/FrameStampLog.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vesk-stamp-latency PAINTER-LOG DECODES\n");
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
  const auto latency = vesk::stamp::FrameStampLatency::compute(log, vesk::stamp::parseFrameStampDecodes(decodes));
  std::printf(
      "{\"decodedStamps\":%zu,\"matched\":%zu,\"p50Millis\":%.2f,\"p95Millis\":%.2f,\"p99Millis\":%.2f,"
      "\"maxMillis\":%.2f}\n",
      latency.decodedStamps, latency.matched, latency.p50Millis, latency.p95Millis, latency.p99Millis,
      latency.maxMillis);
  return 0;
}
