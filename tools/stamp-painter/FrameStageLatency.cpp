/*
 * Joins the painter's log, the sender's trace and the receiver's decodes into per-stage latencies.
 * parseSenderFrameTimes reads the trace; compute sorts a copy of it, has wireOffset vote on the
 * constant between the sender's and the wire's RTP timestamps, and then looks decodes up by
 * timestamp. Only frames found in all three records reach the percentiles. Times are subtracted
 * across the records, so they must all come from one clock.
 */
#include "tools/stamp-painter/FrameStageLatency.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>

namespace vesk::stamp {
namespace {

// A decode's first packet comes this soon after its frame was encoded, at most, when the offset
// is looked for; a frame held longer is still matched once the offset is known.
constexpr std::int64_t kOffsetWindowMicros = 100'000;

bool hasReceiverTimes(const FrameStampDecode& decode) {
  return decode.receivedMicros && decode.rtpTimestamp && decode.decoderOutputMicros;
}

// Needs byEncoded in rising encodedMicros, since it searches by halves. A decode votes once for
// each frame encoded in its window, both ends included, so wrong pairings vote too and the most
// frequent difference wins.
std::optional<std::uint32_t> wireOffset(const std::vector<FrameStampDecode>& decodes,
                                        const std::vector<SenderFrameTimes>& byEncoded) {
  std::map<std::uint32_t, std::size_t> votes;
  for (const FrameStampDecode& decode : decodes) {
    if (!hasReceiverTimes(decode)) continue;
    const auto received = static_cast<std::int64_t>(*decode.receivedMicros);
    auto it = std::lower_bound(byEncoded.begin(), byEncoded.end(), received - kOffsetWindowMicros,
                               [](const SenderFrameTimes& f, std::int64_t t) { return f.encodedMicros < t; });
    for (; it != byEncoded.end() && it->encodedMicros <= received; ++it) {
      // Unsigned subtraction wraps, so the offset holds across a timestamp wrap: wire 50 minus
      // sender 4294967286 gives 60, and compute's addition wraps back to 50.
      ++votes[static_cast<std::uint32_t>(*decode.rtpTimestamp - it->rtpTimestamp)];
    }
  }
  std::optional<std::uint32_t> best;
  std::size_t bestVotes = 0;
  for (const auto& [offset, count] : votes) {
    // The map runs in rising order and the comparison is strict, so a tie goes to the smallest
    // offset.
    if (count > bestVotes) {
      best = offset;
      bestVotes = count;
    }
  }
  return best;
}

}  // namespace

std::vector<SenderFrameTimes> parseSenderFrameTimes(std::istream& in) {
  std::vector<SenderFrameTimes> frames;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    SenderFrameTimes f;
    std::uint64_t rtp = 0;
    std::uint64_t bytes = 0;
    std::string rest;
    // A line needs exactly seven numbers; bytes is read only to check that, and rest catches an
    // eighth field.
    if (!(fields >> rtp >> f.capturedMicros >> f.reachedSourceMicros >> f.handedToStackMicros >>
          f.encodeStartedMicros >> f.encodedMicros >> bytes) ||
        (fields >> rest) || rtp > 0xFFFFFFFFu) {
      continue;
    }
    f.rtpTimestamp = static_cast<std::uint32_t>(rtp);
    frames.push_back(f);
  }
  return frames;
}

FrameStageLatency FrameStageLatency::compute(const FrameStampLog& log, const std::vector<FrameStampDecode>& decodes,
                                             const std::vector<SenderFrameTimes>& sender) {
  FrameStageLatency result;
  std::vector<SenderFrameTimes> byEncoded = sender;
  std::stable_sort(byEncoded.begin(), byEncoded.end(),
                   [](const SenderFrameTimes& a, const SenderFrameTimes& b) { return a.encodedMicros < b.encodedMicros; });
  result.rtpOffset = wireOffset(decodes, byEncoded);
  if (!result.rtpOffset) return result;
  // A timestamp that repeats (it wraps after 13 hours) names its latest frame.
  std::unordered_map<std::uint32_t, const SenderFrameTimes*> byWire;
  // The map points into byEncoded, which must not change from here on.
  for (const SenderFrameTimes& f : byEncoded) byWire[static_cast<std::uint32_t>(f.rtpTimestamp + *result.rtpOffset)] = &f;

  std::array<std::vector<double>, stageCount> millis;
  std::optional<std::uint16_t> previous;
  for (const FrameStampDecode& decode : decodes) {
    if (previous && *previous == decode.counter) continue;
    // Set before the checks below, so a stamp whose first decode is unusable is not retried at its
    // immediate repeat.
    previous = decode.counter;
    if (!hasReceiverTimes(decode)) continue;
    const auto drawn = log.find(decode.counter, decode.decodedMicros);
    if (!drawn) continue;
    const auto found = byWire.find(*decode.rtpTimestamp);
    if (found == byWire.end()) continue;
    const SenderFrameTimes& frame = *found->second;
    ++result.tracedFrames;
    // In Stage order, so that entry i + 1 minus entry i is stage i; signed, so a negative gap
    // stays negative.
    const std::int64_t times[] = {static_cast<std::int64_t>(drawn->drawnMicros),
                                  frame.capturedMicros,
                                  frame.reachedSourceMicros,
                                  frame.handedToStackMicros,
                                  frame.encodeStartedMicros,
                                  frame.encodedMicros,
                                  static_cast<std::int64_t>(*decode.receivedMicros),
                                  static_cast<std::int64_t>(*decode.decoderOutputMicros),
                                  static_cast<std::int64_t>(decode.decodedMicros)};
    for (std::size_t stage = 0; stage < drawnToDecoded; ++stage) {
      millis[stage].push_back(static_cast<double>(times[stage + 1] - times[stage]) / 1000.0);
    }
    millis[drawnToDecoded].push_back(static_cast<double>(times[8] - times[0]) / 1000.0);
  }
  for (std::size_t stage = 0; stage < stageCount; ++stage) {
    result.stages[stage] = Figures{percentile(millis[stage], 0.50), percentile(millis[stage], 0.95)};
  }
  return result;
}

}  // namespace vesk::stamp
