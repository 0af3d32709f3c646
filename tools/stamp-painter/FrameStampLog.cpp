/*
 * Reads and writes the text records of drawn and decoded stamps and computes draw-to-decode
 * latency from them. FrameStampLog::parse and parseFrameStampDecodes load the two records; compute
 * pairs each new stamp with its log entry through find and hands the differences to percentile.
 * The log must stay in drawing order, since find searches it by time.
 */
#include "tools/stamp-painter/FrameStampLog.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace vesk::stamp {
namespace {

bool parseTwo(const std::string& line, std::uint64_t& first, std::uint64_t& second) {
  std::istringstream in(line);
  in >> first >> second;
  if (!in) return false;
  std::string rest;
  // Succeeds only if a third read finds nothing, so a line such as 7 100 x is refused.
  return !(in >> rest);
}

}  // namespace

FrameStampLog FrameStampLog::parse(std::istream& in) {
  FrameStampLog log;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    Entry entry;
    if (parseTwo(line, entry.sequence, entry.drawnMicros)) {
      log.entries_.push_back(entry);
    } else {
      ++log.malformed_;
    }
  }
  return log;
}

std::string FrameStampLog::formatLine(std::uint64_t sequence, std::uint64_t drawnMicros) {
  return std::to_string(sequence) + ' ' + std::to_string(drawnMicros) + '\n';
}

// Returns the latest entry with these low 16 bits drawn at or before notAfterMicros; sequences 5
// and 65541 both answer to counter 5, and the time decides.
std::optional<FrameStampLog::Entry> FrameStampLog::find(std::uint16_t counter, std::uint64_t notAfterMicros) const {
  // Entries are in drawing order, so their times rise; start from the last one drawn in time
  // and walk back to the counter (at most one wrap of 65,536 frames).
  auto end = std::upper_bound(entries_.begin(), entries_.end(), notAfterMicros,
                              [](std::uint64_t t, const Entry& e) { return t < e.drawnMicros; });
  for (auto it = end; it != entries_.begin();) {
    --it;
    if (static_cast<std::uint16_t>(it->sequence) == counter) return *it;
    if (end - it > 65536) break;
  }
  return std::nullopt;
}

std::string formatFrameStampDecode(const FrameStampDecode& decode) {
  std::string line = std::to_string(decode.counter) + ' ' + std::to_string(decode.decodedMicros);
  if (decode.receivedMicros && decode.rtpTimestamp && decode.decoderOutputMicros) {
    line += ' ' + std::to_string(*decode.receivedMicros) + ' ' + std::to_string(*decode.rtpTimestamp) + ' ' +
            std::to_string(*decode.decoderOutputMicros);
  }
  return line + '\n';
}

std::vector<FrameStampDecode> parseFrameStampDecodes(std::istream& in) {
  std::vector<FrameStampDecode> decodes;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::uint64_t counter = 0;
    std::uint64_t micros = 0;
    // Without the range check the cast would turn 65536 into counter 0, another frame's stamp.
    if (!(fields >> counter >> micros) || counter > 0xFFFF) continue;
    FrameStampDecode decode(static_cast<std::uint16_t>(counter), micros);
    std::uint64_t received = 0;
    std::uint64_t rtp = 0;
    std::uint64_t output = 0;
    std::string rest;
    if (fields >> received) {
      // All three receiver times or none; anything else is a line cut short or garbled.
      if (!(fields >> rtp >> output) || (fields >> rest) || rtp > 0xFFFFFFFFu) continue;
      decode.receivedMicros = received;
      decode.rtpTimestamp = static_cast<std::uint32_t>(rtp);
      decode.decoderOutputMicros = output;
    } else if (!fields.eof()) {
      // The read failed short of the line's end, so something follows the two fields but is no
      // number; a line that simply ends after two fields is kept.
      continue;
    }
    decodes.push_back(decode);
  }
  return decodes;
}

// Nearest-rank percentile: of ten values, 0.50 gives rank 5 and index 4, and 0.95 gives rank 10,
// the largest. Takes its own copy because it sorts.
double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(std::clamp(fraction, 0.0, 1.0) * values.size());
  const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return values[std::min(index, values.size() - 1)];
}

FrameStampLatency FrameStampLatency::compute(const FrameStampLog& log, const std::vector<FrameStampDecode>& decodes) {
  FrameStampLatency result;
  std::vector<double> millis;
  std::optional<std::uint16_t> previous;
  for (const FrameStampDecode& decode : decodes) {
    // Skips only consecutive repeats; the same counter after a different one counts as a new
    // stamp.
    if (previous && *previous == decode.counter) continue;
    previous = decode.counter;
    ++result.decodedStamps;
    const auto drawn = log.find(decode.counter, decode.decodedMicros);
    if (!drawn) continue;
    ++result.matched;
    // With the log in order, find returns no entry drawn later than the decode, so this unsigned
    // difference does not wrap.
    millis.push_back(static_cast<double>(decode.decodedMicros - drawn->drawnMicros) / 1000.0);
  }
  result.p50Millis = percentile(millis, 0.50);
  result.p95Millis = percentile(millis, 0.95);
  result.p99Millis = percentile(millis, 0.99);
  result.maxMillis = millis.empty() ? 0 : *std::max_element(millis.begin(), millis.end());
  return result;
}

}  // namespace vesk::stamp
