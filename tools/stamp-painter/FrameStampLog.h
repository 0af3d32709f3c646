#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace vesk::stamp {

// The painter's record of when it drew each stamp: one line per frame,
// "<sequence> <drawn CLOCK_MONOTONIC microseconds>", lines starting with '#' are comments.
// The stamp shows the sequence's low 16 bits.
class FrameStampLog {
 public:
  struct Entry {
    std::uint64_t sequence = 0;
    std::uint64_t drawnMicros = 0;
  };

  // Reads a log; a malformed line is skipped and counted (the painter may be writing the last
  // line while it is read), never fatal.
  static FrameStampLog parse(std::istream& in);

  static std::string formatLine(std::uint64_t sequence, std::uint64_t drawnMicros);

  void add(Entry entry) { entries_.push_back(entry); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t malformedLines() const { return malformed_; }

  // The latest frame drawn at or before `notAfterMicros` whose stamp shows `counter`.
  std::optional<Entry> find(std::uint16_t counter, std::uint64_t notAfterMicros) const;

 private:
  std::vector<Entry> entries_;  // in the order drawn
  std::size_t malformed_ = 0;
};

// One decoded stamp as the receiver saw it: the counter and the CLOCK_MONOTONIC microseconds at
// which the receiver had the frame carrying it (decoded, copied out and handed to the tablet's
// own thread). Written one per line, "<counter> <decoded micros>", followed by "<first packet
// received micros> <RTP timestamp> <decoder output micros>" when the receiver knows them (the
// RTP timestamp names the frame in the sender's trace, see FrameStageLatency.h).
struct FrameStampDecode {
  FrameStampDecode() = default;
  FrameStampDecode(std::uint16_t counter, std::uint64_t decodedMicros) : counter(counter), decodedMicros(decodedMicros) {}
  FrameStampDecode(std::uint16_t counter, std::uint64_t decodedMicros, std::optional<std::uint64_t> receivedMicros,
                   std::optional<std::uint32_t> rtpTimestamp, std::optional<std::uint64_t> decoderOutputMicros)
      : counter(counter),
        decodedMicros(decodedMicros),
        receivedMicros(receivedMicros),
        rtpTimestamp(rtpTimestamp),
        decoderOutputMicros(decoderOutputMicros) {}

  std::uint16_t counter = 0;
  std::uint64_t decodedMicros = 0;
  std::optional<std::uint64_t> receivedMicros;
  std::optional<std::uint32_t> rtpTimestamp;
  std::optional<std::uint64_t> decoderOutputMicros;
};

std::string formatFrameStampDecode(const FrameStampDecode& decode);
std::vector<FrameStampDecode> parseFrameStampDecodes(std::istream& in);

// Draw-to-decode latency over a run. A counter seen in several frames in a row (a repeated or
// idle frame) counts once, at its first decode, so that a still screen does not pose as lag.
struct FrameStampLatency {
  std::size_t decodedStamps = 0;  // distinct stamps decoded
  std::size_t matched = 0;        // of those, found in the painter's log
  double p50Millis = 0;
  double p95Millis = 0;
  double p99Millis = 0;
  double maxMillis = 0;

  static FrameStampLatency compute(const FrameStampLog& log, const std::vector<FrameStampDecode>& decodes);
};

// Nearest-rank percentile (`fraction` in [0, 1]) of unsorted values; 0 for none.
double percentile(std::vector<double> values, double fraction);

}  // namespace vesk::stamp
