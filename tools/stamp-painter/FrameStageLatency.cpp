#include "tools/stamp-painter/FrameStageLatency.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

namespace vesk::stamp {
namespace {

// Half a frame interval at 60 Hz: the receiver's estimate of the capture time is within a
// millisecond or two of the sender's on one machine, and neighbouring frames are 16 ms apart.
constexpr std::int64_t kMatchToleranceMillis = 8;

const SenderFrameTimes* nearest(const std::vector<SenderFrameTimes>& sender, std::int64_t ntpMillis) {
  auto it = std::lower_bound(sender.begin(), sender.end(), ntpMillis,
                             [](const SenderFrameTimes& f, std::int64_t t) { return f.captureNtpMillis < t; });
  const SenderFrameTimes* best = nullptr;
  std::int64_t bestDistance = kMatchToleranceMillis + 1;
  for (auto candidate : {it, it == sender.begin() ? sender.end() : std::prev(it)}) {
    if (candidate == sender.end()) continue;
    const std::int64_t distance = std::abs(candidate->captureNtpMillis - ntpMillis);
    if (distance < bestDistance) {
      best = &*candidate;
      bestDistance = distance;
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
    std::uint64_t bytes = 0;
    std::string rest;
    if (!(fields >> f.captureNtpMillis >> f.capturedMicros >> f.reachedSourceMicros >> f.handedToStackMicros >>
          f.encodeStartedMicros >> f.encodedMicros >> bytes) ||
        (fields >> rest)) {
      continue;
    }
    frames.push_back(f);
  }
  std::stable_sort(frames.begin(), frames.end(),
                   [](const SenderFrameTimes& a, const SenderFrameTimes& b) { return a.captureNtpMillis < b.captureNtpMillis; });
  return frames;
}

FrameStageLatency FrameStageLatency::compute(const FrameStampLog& log, const std::vector<FrameStampDecode>& decodes,
                                             const std::vector<SenderFrameTimes>& sender) {
  FrameStageLatency result;
  std::array<std::vector<double>, stageCount> millis;
  std::optional<std::uint16_t> previous;
  for (const FrameStampDecode& decode : decodes) {
    if (previous && *previous == decode.counter) continue;
    previous = decode.counter;
    if (!decode.receivedMicros || !decode.captureNtpMillis || !decode.decoderOutputMicros) continue;
    const auto drawn = log.find(decode.counter, decode.decodedMicros);
    if (!drawn) continue;
    const SenderFrameTimes* frame = nearest(sender, *decode.captureNtpMillis);
    // A picture with no capture time (the source was handed one without) cannot be placed.
    if (frame == nullptr || frame->capturedMicros == 0) continue;
    ++result.tracedFrames;
    const auto drawnMicros = static_cast<std::int64_t>(drawn->drawnMicros);
    const std::int64_t times[] = {drawnMicros,
                                  frame->capturedMicros,
                                  frame->reachedSourceMicros,
                                  frame->handedToStackMicros,
                                  frame->encodeStartedMicros,
                                  frame->encodedMicros,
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
