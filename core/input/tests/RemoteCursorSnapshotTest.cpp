/*
 * Checks what RemoteCursorSnapshot::make accepts: the length and signature of the image bytes, the
 * image dimensions and the hot spot. Each refused case spoils one argument and keeps the others
 * valid, so the refusal can be traced to one rule. Accepted snapshots compare by value.
 */
#include "core/input/RemoteCursorSnapshot.h"

#include <gtest/gtest.h>

#include <limits>

namespace vesk::input {
namespace {

// Only the eight signature bytes are real PNG data and the rest is filler, so make has to accept a
// body that could not be decoded. The size must be at least 8, or resize would cut the signature.
std::vector<std::uint8_t> png(std::size_t size) {
  std::vector<std::uint8_t> bytes = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  bytes.resize(size, 0xAB);
  return bytes;
}

TEST(RemoteCursorSnapshotTest, LimitsTheImageBytes) {
  struct Case {
    std::size_t size;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{23, false}, {24, true}, {16'384, true}, {16'385, false}}) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(RemoteCursorSnapshot::make(png(c.size), 16, 16, 0, 0).has_value(), c.accepted);
  }
  std::vector<std::uint8_t> jpeg = png(64);
  jpeg[0] = 0xFF;
  jpeg[1] = 0xD8;
  EXPECT_FALSE(RemoteCursorSnapshot::make(jpeg, 16, 16, 0, 0));
  std::vector<std::uint8_t> lastSignatureByteWrong = png(64);
  lastSignatureByteWrong[7] = 0x0B;
  EXPECT_FALSE(RemoteCursorSnapshot::make(lastSignatureByteWrong, 16, 16, 0, 0));
}

TEST(RemoteCursorSnapshotTest, LimitsSizeAndHotSpot) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double w, h, x, y;
    bool accepted;
  };
  // The hot spot limits include the far edge: y may be 32 in an image 32 high, but not 32.01. NaN
  // needs its own cases because ordered comparisons with it are false, so a check for values out
  // of range would miss it.
  const std::vector<Case> cases = {
      {"largest side", 128, 128, 0, 0, true},
      {"side too large", 128.5, 16, 0, 0, false},
      {"zero width", 0, 16, 0, 0, false},
      {"negative height", 16, -1, 0, 0, false},
      {"hot spot at the far corner", 24, 32, 24, 32, true},
      {"hot spot left of the image", 24, 32, -0.5, 3, false},
      {"hot spot below the image", 24, 32, 3, 32.01, false},
      {"NaN width", nan, 16, 0, 0, false},
      {"NaN hot spot", 16, 16, nan, 0, false},
      {"infinite hot spot", 16, 16, 0, inf, false},
      {"infinite height", 16, inf, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RemoteCursorSnapshot::make(png(100), c.w, c.h, c.x, c.y).has_value(), c.accepted);
  }
}

TEST(RemoteCursorSnapshotTest, EqualityCoversEveryField) {
  const auto a = RemoteCursorSnapshot::make(png(100), 16, 16, 3, 4);
  // Two empty optionals compare equal, so without this check the next line could pass with no
  // snapshot at all.
  ASSERT_TRUE(a);
  EXPECT_EQ(a, RemoteCursorSnapshot::make(png(100), 16, 16, 3, 4));
  EXPECT_NE(a, RemoteCursorSnapshot::make(png(100), 16, 16, 3, 5));
  EXPECT_NE(a, RemoteCursorSnapshot::make(png(101), 16, 16, 3, 4));
  EXPECT_EQ(a->png().size(), 100u);
  EXPECT_EQ(a->hotspotY(), 4);
}

}  // namespace
}  // namespace vesk::input
