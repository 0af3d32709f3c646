/*
 * Checks the viewport value types and the epoch gate against fixed inputs. The point and geometry
 * tests cover clamping on construction, mapping a 0 to 1 point onto a display rectangle, and JSON
 * decoding, which reports bad input by exception. The gate tests drive one gate through accepted
 * and refused epochs, first from a single thread and then from four at once, where the checks must
 * hold however the threads interleave.
 */
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/media/live/DisplayGeometry.h"
#include "core/media/live/DisplayPoint.h"
#include "core/media/live/NormalizedPoint.h"
#include "core/media/live/ViewportEpochGate.h"

namespace vesk::media {
namespace {

TEST(NormalizedPointTest, ConstructionClampsEachCoordinate) {
  // As a double, 1 + 1e-15 is still distinct from 1, so that row needs a real clamp, while 1e-300
  // shows that a tiny positive value is not flushed to 0.
  struct Case {
    double x, y, expectedX, expectedY;
  } cases[] = {
      {-0.5, 1.5, 0, 1},
      {0.25, 1, 0.25, 1},
      {0, 0, 0, 0},
      {1e-300, 1 + 1e-15, 1e-300, 1},
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_EQ(NormalizedPoint(c.x, c.y), (NormalizedPoint{c.expectedX, c.expectedY}));
  }
}

TEST(NormalizedPointTest, NaNIsKeptNeitherBelowNorAbove) {
  const NormalizedPoint point(std::nan(""), 0.5);
  // NaN compares unequal even to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(point.x));
  EXPECT_EQ(point.y, 0.5);
}

// Decoding does not clamp as the two-argument constructor does, so a decoded point can lie outside
// 0 to 1.
TEST(NormalizedPointTest, JsonDecodingKeepsValuesAsWritten) {
  const auto point = nlohmann::json::parse(R"({"x": -0.5, "y": 1.5})").get<NormalizedPoint>();
  EXPECT_EQ(point.x, -0.5);
  EXPECT_EQ(point.y, 1.5);
  EXPECT_EQ(nlohmann::json(NormalizedPoint(0.25, 0.75)), nlohmann::json::parse(R"({"x": 0.25, "y": 0.75})"));
}

TEST(ViewportGeometryJsonTest, MissingOrNonNumericKeysFail) {
  for (const char* text : {R"({"x": 1})", R"({"y": 1})", R"({"x": "1", "y": 1})", "[1, 2]", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)nlohmann::json::parse(text).get<NormalizedPoint>(), nlohmann::json::exception);
    EXPECT_THROW((void)nlohmann::json::parse(text).get<DisplayPoint>(), nlohmann::json::exception);
  }
  EXPECT_THROW((void)nlohmann::json::parse(R"({"originX": 0, "originY": 0, "width": 1})").get<DisplayGeometry>(),
               nlohmann::json::exception);
}

TEST(DisplayGeometryTest, MapsNormalisedPointsOntoTheDisplay) {
  const DisplayGeometry geometry{-1728, 0, 1728, 1117};
  // The origin is added to the scaled coordinate: -1728 + 0.5 * 1728 = -864 and 0 + 0.5 * 1117 =
  // 558.5. These values are exact in binary, so plain equality works.
  EXPECT_EQ(geometry.displayPoint(NormalizedPoint(0.5, 0.5)), (DisplayPoint{-864, 558.5}));
  EXPECT_EQ(geometry.displayPoint(NormalizedPoint(0, 0)), (DisplayPoint{-1728, 0}));
  EXPECT_EQ(geometry.displayPoint(NormalizedPoint(1, 1)), (DisplayPoint{0, 1117}));
  // The receiver's placeholder before the session knows the display is the unit square.
  EXPECT_EQ(DisplayGeometry{}, (DisplayGeometry{0, 0, 1, 1}));
}

TEST(DisplayGeometryTest, JsonRoundTripsUnderItsKeys) {
  const DisplayGeometry geometry{-1728, 25.5, 1728, 1117};
  const nlohmann::json json = geometry;
  EXPECT_EQ(json, nlohmann::json::parse(R"({"originX": -1728, "originY": 25.5, "width": 1728, "height": 1117})"));
  EXPECT_EQ(json.get<DisplayGeometry>(), geometry);
}

TEST(ViewportEpochGateTest, AdvancesOnlyToStrictlyNewerEpochsAndResetsUnconditionally) {
  ViewportEpochGate gate(5);
  EXPECT_FALSE(gate.advance(5));
  EXPECT_FALSE(gate.advance(4));
  EXPECT_EQ(gate.epoch(), 5u);
  EXPECT_TRUE(gate.advance(6));
  EXPECT_EQ(gate.epoch(), 6u);
  EXPECT_TRUE(gate.isCurrent(6));
  EXPECT_FALSE(gate.isCurrent(5));
  // Unlike `advance`, `reset` may move the gate back, after which 3 counts as new again although 6
  // was already seen.
  gate.reset(2);
  EXPECT_EQ(gate.epoch(), 2u);
  EXPECT_TRUE(gate.advance(3));
  EXPECT_TRUE(gate.advance(std::numeric_limits<std::uint64_t>::max()));
  // Epochs do not wrap: once the gate holds the largest value, 0 is older, not next.
  EXPECT_FALSE(gate.advance(0));
}

TEST(ViewportEpochGateTest, StartsAtZeroAndZeroIsCurrent) {
  ViewportEpochGate gate;
  EXPECT_TRUE(gate.isCurrent(0));
  EXPECT_TRUE(gate.advance(1));
}

TEST(ViewportEpochGateTest, ConcurrentAdvancesEndAtTheNewestAndEachEpochWinsOnce) {
  ViewportEpochGate gate;
  constexpr int kThreads = 4;
  constexpr std::uint64_t kEpochs = 2000;
  std::vector<int> wins(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. Each thread
    // writes only its own slot of `wins`, so the counters need no lock, and they are read only
    // after the joins.
    threads.emplace_back([&, t] {
      for (std::uint64_t epoch = 1; epoch <= kEpochs; ++epoch) {
        if (gate.advance(epoch)) ++wins[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(gate.epoch(), kEpochs);
  int total = 0;
  for (int w : wins) total += w;
  EXPECT_LE(total, static_cast<int>(kEpochs));  // an epoch moves the gate at most once
  EXPECT_GE(total, 1);
}

}  // namespace
}  // namespace vesk::media
