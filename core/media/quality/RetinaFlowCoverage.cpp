/*
 * Measures how much of a frame its dirty rectangles cover and grades network statistics into a
 * pressure level. Rectangles are checked against the frame before their union is computed, because
 * the area arithmetic relies on them lying inside it. The two analyses share no state, and each
 * result depends only on the arguments.
 */
#include "core/media/quality/RetinaFlowCoverage.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace vesk::media {

void to_json(nlohmann::json& json, const RetinaFlowPixelRect& rect) {
  json = nlohmann::json{{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

// `at` throws when a key is absent, and `get` throws when a value has an incompatible type. Fields
// read before the throw have already been overwritten.
void from_json(const nlohmann::json& json, RetinaFlowPixelRect& rect) {
  rect.x = json.at("x").get<std::int64_t>();
  rect.y = json.at("y").get<std::int64_t>();
  rect.width = json.at("width").get<std::int64_t>();
  rect.height = json.at("height").get<std::int64_t>();
}

namespace {

bool fitsFrame(const RetinaFlowPixelRect& rect, std::int64_t frameWidth, std::int64_t frameHeight) {
  if (rect.x < 0 || rect.y < 0 || rect.width < 1 || rect.height < 1) return false;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
  // Checked addition keeps a huge offset from wrapping to a small or negative edge that would pass
  // the test below. In a frame 1920 wide, x 1900 with width 20 fits and width 21 does not.
  if (__builtin_add_overflow(rect.x, rect.width, &right)) return false;
  if (__builtin_add_overflow(rect.y, rect.height, &bottom)) return false;
  return right <= frameWidth && bottom <= frameHeight;
}

// Length covered by the union of vertical spans [start, end); spans that overlap or touch merge.
std::int64_t unionLength(std::vector<std::pair<std::int64_t, std::int64_t>>& spans) {
  // Sorting by start lets one pass find every overlap, and it reorders the caller's vector. Spans
  // 0-10, 5-20 and 30-40 form runs of 20 and 10, giving 30.
  std::sort(spans.begin(), spans.end());
  std::int64_t length = 0;
  std::int64_t runStart = 0;
  std::int64_t runEnd = 0;
  bool inRun = false;
  for (const auto& [start, end] : spans) {
    if (inRun && start <= runEnd) {
      runEnd = std::max(runEnd, end);
      continue;
    }
    if (inRun) length += runEnd - runStart;
    runStart = start;
    runEnd = end;
    inRun = true;
  }
  // The last run has no following span to close it, so it is added here.
  if (inRun) length += runEnd - runStart;
  return length;
}

// Area of the union of rectangles that all lie inside the frame, so the result (and every
// partial sum) is at most the frame area and cannot overflow.
std::int64_t unionArea(const std::vector<RetinaFlowPixelRect>& rects) {
  // The left and right edges cut the frame into vertical strips. Two 10 × 10 rectangles at (0,0)
  // and (5,5) give edges 0, 5, 10, 15 and strip areas 50, 75 and 50, so 175 in total: 200 less the
  // shared 25.
  std::vector<std::int64_t> edges;
  edges.reserve(rects.size() * 2);
  for (const auto& rect : rects) {
    edges.push_back(rect.x);
    edges.push_back(rect.x + rect.width);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  std::int64_t area = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  spans.reserve(rects.size());
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    const std::int64_t x0 = edges[i];
    const std::int64_t x1 = edges[i + 1];
    spans.clear();
    for (const auto& rect : rects) {
      // No rectangle edge lies inside a strip, so a rectangle that overlaps a strip spans its full
      // width and only its vertical span matters.
      if (rect.x < x1 && x0 < rect.x + rect.width) spans.emplace_back(rect.y, rect.y + rect.height);
    }
    area += unionLength(spans) * (x1 - x0);
  }
  return area;
}

bool counts(const std::optional<double>& value) {
  return value && std::isfinite(*value) && *value >= 0;
}

}  // namespace

RetinaFlowCoverage analyzeRetinaFlowDirtyRects(const std::optional<std::vector<RetinaFlowPixelRect>>& dirtyRects,
                                               std::int64_t frameWidth, std::int64_t frameHeight,
                                               std::int64_t maximumDirtyRectCount) {
  const RetinaFlowCoverage contradictory{RetinaFlowDirtyMetadataHealth::contradictory, std::nullopt};
  std::int64_t frameArea = 0;
  // The frame is judged before the list, so a frame without area is `contradictory` even when the
  // list is absent.
  if (frameWidth < 1 || frameHeight < 1 || __builtin_mul_overflow(frameWidth, frameHeight, &frameArea)) {
    return contradictory;
  }
  if (!dirtyRects) return {RetinaFlowDirtyMetadataHealth::missing, std::nullopt};
  const auto& rects = *dirtyRects;
  // The sign is tested before the cast, which would turn a negative limit into a huge one. The
  // limit also bounds the work of `unionArea`, which scans all rectangles for each strip.
  if (maximumDirtyRectCount < 0 || rects.size() > static_cast<std::uint64_t>(maximumDirtyRectCount)) {
    return contradictory;
  }
  if (rects.empty()) return {RetinaFlowDirtyMetadataHealth::valid, 0.0};
  for (const auto& rect : rects) {
    if (!fitsFrame(rect, frameWidth, frameHeight)) return contradictory;
  }
  const double ratio = static_cast<double>(unionArea(rects)) / static_cast<double>(frameArea);
  if (!std::isfinite(ratio) || ratio < 0 || ratio > 1) return contradictory;
  return {RetinaFlowDirtyMetadataHealth::valid, ratio};
}

RetinaFlowNetworkPressure retinaFlowNetworkPressure(const RetinaFlowNetworkSample& sample) {
  bool severe = false;
  bool constrained = false;
  // Reaching a threshold is enough: a packet loss of exactly 0.02 is already `constrained`.
  const auto atLeast = [&](const std::optional<double>& value, double severeFrom, double constrainedFrom) {
    if (!counts(value)) return;
    severe = severe || *value >= severeFrom;
    constrained = constrained || *value >= constrainedFrom;
  };
  // This signal runs the other way, as a low estimate is the bad case: 10,000,000 is
  // `constrained`, 6,000,000 `severe`.
  if (sample.estimatedAvailableBitrateBps && *sample.estimatedAvailableBitrateBps >= 1) {
    severe = severe || *sample.estimatedAvailableBitrateBps <= 6'000'000;
    constrained = constrained || *sample.estimatedAvailableBitrateBps <= 14'000'000;
  }
  atLeast(sample.packetLossFraction, 0.08, 0.02);
  atLeast(sample.roundTripTimeMilliseconds, 250, 150);
  atLeast(sample.averagePacketSendDelayMilliseconds, 20, 5);
  atLeast(sample.jitterBufferMilliseconds, 100, 35);
  if (sample.encoderQueueDepthFrames) {
    // The queue comparisons are strict: a depth of 2 is `constrained`, 3 is `severe`.
    severe = severe || *sample.encoderQueueDepthFrames > 2;
    constrained = constrained || *sample.encoderQueueDepthFrames > 1;
  }
  // A severe signal sets both flags, so `severe` has to be tested first.
  if (severe) return RetinaFlowNetworkPressure::severe;
  if (constrained) return RetinaFlowNetworkPressure::constrained;
  return RetinaFlowNetworkPressure::normal;
}

}  // namespace vesk::media
