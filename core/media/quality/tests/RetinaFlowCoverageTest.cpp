/*
 * Checks how a frame's dirty rectangles become a health verdict and a changed share of the frame,
 * and how network samples become a pressure level. The rectangle tests pass a list, a frame size
 * and a count limit to one analysis function, and expect a ratio only when the verdict is valid.
 * The pressure tests vary mostly one measurement at a time, so a moved threshold shows up as a
 * single named case. The remaining tests pin the JSON form of rectangles and enumerations. No
 * state is shared between the tests, so their order does not matter.
 */
#include "core/media/quality/RetinaFlowCoverage.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk::media {
namespace {

using Rects = std::vector<RetinaFlowPixelRect>;
using Health = RetinaFlowDirtyMetadataHealth;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The frame has 1,000,000 pixels, so a ratio is the union area divided by that. The diagonal pair
// covers 10,000 + 10,000 - 50 × 50 = 17,500 pixels, which gives 0.0175; a plain sum would give
// 0.02.
TEST(RetinaFlowCoverageTest, UnionAreaCountsOverlapsOnce) {
  struct Case {
    const char* name;
    Rects rects;
    double ratio;
  };
  const std::vector<Case> cases = {
      {"two identical", {{0, 0, 100, 100}, {0, 0, 100, 100}}, 0.01},
      {"diagonal overlap", {{0, 0, 100, 100}, {50, 50, 100, 100}}, 0.0175},
      {"touching spans merge", {{0, 0, 10, 10}, {0, 10, 10, 10}}, 0.0002},
      {"contained", {{0, 0, 1000, 1000}, {10, 10, 5, 5}}, 1.0},
      {"disjoint columns", {{0, 0, 10, 10}, {500, 500, 10, 20}}, 0.0003},
      // A cross: the centre 10 × 10 belongs to both bars.
      {"cross", {{0, 45, 100, 10}, {45, 0, 10, 100}}, 0.0019},
      {"empty list", {}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto coverage = analyzeRetinaFlowDirtyRects(c.rects, 1000, 1000, 256);
    // An empty list is a valid measurement of no change, with ratio 0.0; only an absent list
    // counts as missing.
    EXPECT_EQ(coverage.health, Health::valid);
    ASSERT_TRUE(coverage.dirtyRatio.has_value());
    EXPECT_DOUBLE_EQ(*coverage.dirtyRatio, c.ratio);
    // The union does not depend on the order of the rectangles.
    Rects reversed(c.rects.rbegin(), c.rects.rend());
    // This compares the whole result exactly, ratio included, so the sum must not pick up rounding
    // that depends on the order of the list.
    EXPECT_EQ(analyzeRetinaFlowDirtyRects(reversed, 1000, 1000, 256), coverage);
  }
}

// A rectangle may end exactly on the frame edge: 900 + 100 = 1000 is valid, 901 + 100 is not. The
// two kMax cases have an end that does not fit in 64 signed bits, so a bounds check that simply
// adds position and size would overflow before it could compare.
TEST(RetinaFlowCoverageTest, ImpossibleRectanglesAreContradictory) {
  struct Case {
    const char* name;
    RetinaFlowPixelRect rect;
    Health health;
  };
  const std::vector<Case> cases = {
      {"right edge on frame edge", {900, 0, 100, 10}, Health::valid},
      {"one pixel beyond the right edge", {901, 0, 100, 10}, Health::contradictory},
      {"bottom edge on frame edge", {0, 990, 10, 10}, Health::valid},
      {"one pixel beyond the bottom", {0, 991, 10, 10}, Health::contradictory},
      {"zero width", {0, 0, 0, 10}, Health::contradictory},
      {"zero height", {0, 0, 10, 0}, Health::contradictory},
      {"negative x", {-1, 0, 10, 10}, Health::contradictory},
      {"negative y", {0, -1, 10, 10}, Health::contradictory},
      {"x plus width overflows", {kMax, 0, 10, 10}, Health::contradictory},
      {"y plus height overflows", {0, 10, 10, kMax}, Health::contradictory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One bad rectangle spoils a list whose other members are fine.
    const auto coverage = analyzeRetinaFlowDirtyRects(Rects{{0, 0, 5, 5}, c.rect}, 1000, 1000, 256);
    EXPECT_EQ(coverage.health, c.health);
    // The ratio must be absent for a contradictory list, so the good 5 × 5 rectangle cannot leak
    // out as a partial result.
    EXPECT_EQ(coverage.dirtyRatio.has_value(), c.health == Health::valid);
  }
}

// An unusable frame size outranks an absent list: with width 0 the verdict is contradictory even
// for nullopt, while the same nullopt on a 1920 × 1080 frame is merely missing.
TEST(RetinaFlowCoverageTest, FrameAndListChecksComeFirst) {
  const RetinaFlowCoverage contradictory{Health::contradictory, std::nullopt};
  EXPECT_EQ(analyzeRetinaFlowDirtyRects(std::nullopt, 0, 1080, 256), contradictory);
  EXPECT_EQ(analyzeRetinaFlowDirtyRects(Rects{}, 0, 1080, 256), contradictory);
  EXPECT_EQ(analyzeRetinaFlowDirtyRects(Rects{{0, 0, 1, 1}}, 1920, -1, 256), contradictory);
  // kMax × 2 does not fit in a signed 64-bit area, so the size is refused although both sides are
  // positive.
  EXPECT_EQ(analyzeRetinaFlowDirtyRects(std::nullopt, kMax, 2, 256), contradictory) << "frame area overflows";
  EXPECT_EQ(analyzeRetinaFlowDirtyRects(std::nullopt, 1920, 1080, 256),
            (RetinaFlowCoverage{Health::missing, std::nullopt}));

  // Too many rectangles is judged before any rectangle is looked at.
  Rects tooMany(257, RetinaFlowPixelRect{0, 0, 0, 0});
  EXPECT_EQ(analyzeRetinaFlowDirtyRects(tooMany, 1920, 1080, 256), contradictory);
  // The limit is inclusive: 256 rectangles pass where 257 fail. Each one covers the whole frame,
  // so the ratio stays 1.0 only if the overlap is counted once.
  Rects atLimit(256, RetinaFlowPixelRect{0, 0, 1920, 1080});
  const auto full = analyzeRetinaFlowDirtyRects(atLimit, 1920, 1080, 256);
  EXPECT_EQ(full.health, Health::valid);
  // The fallback of -1 turns an absent ratio into a plain mismatch, where dereferencing an empty
  // optional would be undefined.
  EXPECT_DOUBLE_EQ(full.dirtyRatio.value_or(-1), 1.0);
}

TEST(RetinaFlowCoverageTest, PixelRectJsonUsesItsFourKeys) {
  const RetinaFlowPixelRect rect{1, 2, 3, 4};
  const nlohmann::json json = rect;
  EXPECT_EQ(json, nlohmann::json::parse(R"({"x":1,"y":2,"width":3,"height":4})"));
  EXPECT_EQ(json.get<RetinaFlowPixelRect>(), rect);
  // A missing height must throw; defaulting it to 0 would turn a malformed message into a
  // rectangle that is judged contradictory later.
  EXPECT_THROW((void)nlohmann::json::parse(R"({"x":1,"y":2,"width":3})").get<RetinaFlowPixelRect>(),
               nlohmann::json::exception);
}

// Thresholds belong to the worse level: an estimate of 6,000,000 is already severe and a loss of
// 0.02 already constrained. Unusable values must be skipped before comparing, since -5 would pass
// an "at most 6,000,000" test and infinity an "at least 0.08" test, both reading as severe.
TEST(RetinaFlowCoverageTest, NetworkPressureThresholds) {
  using P = RetinaFlowNetworkPressure;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    RetinaFlowNetworkSample sample;
    P pressure;
  };
  // These helpers set one field and leave the others at their defaults, so the resulting level can
  // be put down to that field alone.
  auto estimate = [](std::int64_t bps) { return RetinaFlowNetworkSample{.estimatedAvailableBitrateBps = bps}; };
  auto loss = [](double value) { return RetinaFlowNetworkSample{.packetLossFraction = value}; };
  auto rtt = [](double value) { return RetinaFlowNetworkSample{.roundTripTimeMilliseconds = value}; };
  auto delay = [](double value) { return RetinaFlowNetworkSample{.averagePacketSendDelayMilliseconds = value}; };
  auto jitter = [](double value) { return RetinaFlowNetworkSample{.jitterBufferMilliseconds = value}; };
  auto queue = [](std::int64_t frames) { return RetinaFlowNetworkSample{.encoderQueueDepthFrames = frames}; };
  const std::vector<Case> cases = {
      {"nothing", {}, P::normal},
      {"estimate 1", estimate(1), P::severe},
      {"estimate 6,000,000", estimate(6'000'000), P::severe},
      {"estimate 6,000,001", estimate(6'000'001), P::constrained},
      {"estimate 14,000,000", estimate(14'000'000), P::constrained},
      {"estimate 14,000,001", estimate(14'000'001), P::normal},
      {"estimate 0 is no estimate", estimate(0), P::normal},
      {"negative estimate", estimate(-5), P::normal},
      {"loss 0.0199", loss(0.0199), P::normal},
      {"loss 0.02", loss(0.02), P::constrained},
      {"loss 0.08", loss(0.08), P::severe},
      {"loss NaN ignored", loss(nan), P::normal},
      {"loss infinite ignored", loss(inf), P::normal},
      {"rtt 149.9", rtt(149.9), P::normal},
      {"rtt 150", rtt(150), P::constrained},
      {"rtt 250", rtt(250), P::severe},
      {"negative rtt ignored", rtt(-300), P::normal},
      {"delay 5", delay(5), P::constrained},
      {"delay 20", delay(20), P::severe},
      {"jitter 35", jitter(35), P::constrained},
      {"jitter 100", jitter(100), P::severe},
      {"queue 1", queue(1), P::normal},
      {"queue 2", queue(2), P::constrained},
      {"queue 3", queue(3), P::severe},
      {"QP plays no part", RetinaFlowNetworkSample{.averageQP = 51}, P::normal},
      {"severe wins over constrained",
       RetinaFlowNetworkSample{.estimatedAvailableBitrateBps = 10'000'000, .jitterBufferMilliseconds = 120},
       P::severe},
  };
  // The last case mixes levels: 10,000,000 bps alone is constrained and 120 ms of jitter buffer
  // alone is severe, and the worst one decides.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retinaFlowNetworkPressure(c.sample), c.pressure);
  }
}

// Names match by exact case. An unknown name gives nullopt from the raw-value lookup and an
// exception from JSON, so it cannot turn silently into some default enumerator.
TEST(RetinaFlowCoverageTest, EnumerationsCodeAsTheirNames) {
  EXPECT_EQ(nlohmann::json(Health::contradictory), "contradictory");
  EXPECT_EQ(nlohmann::json("severe").get<RetinaFlowNetworkPressure>(), RetinaFlowNetworkPressure::severe);
  EXPECT_FALSE(enumFromRawValue<RetinaFlowNetworkPressure>("Severe").has_value());
  EXPECT_THROW((void)nlohmann::json("Valid").get<Health>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace vesk::media
