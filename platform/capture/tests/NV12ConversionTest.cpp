#include "platform/capture/NV12Conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vesk::platform::capture {
namespace {

struct Rgb {
  int r, g, b;
};

// A BGRA picture filled with one colour per pixel from `colourAt`.
template <class F>
std::vector<std::uint8_t> makeBgra(int width, int height, F colourAt) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = colourAt(x, y);
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(c.b);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.r);
      p[3] = 255;
    }
  }
  return pixels;
}

int lumaAt(const CapturePixelBuffer& b, int x, int y) { return b.luma()[y * b.lumaStride() + x]; }
int cbAt(const CapturePixelBuffer& b, int x, int y) { return b.chroma()[(y / 2) * b.chromaStride() + (x & ~1)]; }
int crAt(const CapturePixelBuffer& b, int x, int y) { return b.chroma()[(y / 2) * b.chromaStride() + (x & ~1) + 1]; }

TEST(NV12ConversionTest, ReferenceColoursMatchBT709VideoRange) {
  // Values from the BT.709 equations in video range (Y 16...235, Cb/Cr 16...240).
  struct Case {
    Rgb rgb;
    YCbCr expected;
  };
  const Case cases[] = {
      {{0, 0, 0}, {16, 128, 128}},       {{255, 255, 255}, {235, 128, 128}}, {{255, 0, 0}, {63, 102, 240}},
      {{0, 255, 0}, {173, 42, 26}},      {{0, 0, 255}, {32, 240, 118}},      {{128, 128, 128}, {126, 128, 128}},
      {{0x12, 0xAB, 0x34}, {128, 91, 66}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b);
    const YCbCr v = bt709VideoRange(c.rgb.r, c.rgb.g, c.rgb.b);
    EXPECT_NEAR(v.y, c.expected.y, 1);
    EXPECT_NEAR(v.cb, c.expected.cb, 1);
    EXPECT_NEAR(v.cr, c.expected.cr, 1);

    const auto bgra = makeBgra(8, 8, [&](int, int) { return c.rgb; });
    CapturePixelBuffer out(8, 8);
    const CaptureScaleMap map(8, 8, 8, 8);
    convertBGRAToNV12(BgraView{bgra.data(), 32, 0, 0}, map, PixelRect{0, 0, 8, 8}, out);
    EXPECT_EQ(lumaAt(out, 3, 5), v.y);
    EXPECT_NEAR(cbAt(out, 3, 5), v.cb, 1);
    EXPECT_NEAR(crAt(out, 3, 5), v.cr, 1);

    // And back to RGB within a few steps (video range loses a little).
    std::vector<std::uint8_t> back(8 * 8 * 4);
    convertNV12ToBGRA(out, back.data(), 32);
    EXPECT_NEAR(back[2], c.rgb.r, 3);
    EXPECT_NEAR(back[1], c.rgb.g, 3);
    EXPECT_NEAR(back[0], c.rgb.b, 3);
    EXPECT_EQ(back[3], 255);
  }
}

TEST(NV12ConversionTest, ConvertsOnlyTheGivenRegion) {
  const auto red = makeBgra(16, 16, [](int, int) { return Rgb{255, 0, 0}; });
  CapturePixelBuffer out(16, 16);  // starts black
  const CaptureScaleMap map(16, 16, 16, 16);
  convertBGRAToNV12(BgraView{red.data() + (4 * 16 + 6) * 4, 64, 6, 4}, map, PixelRect{6, 4, 4, 6}, out);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool inside = x >= 6 && x < 10 && y >= 4 && y < 10;
      ASSERT_EQ(lumaAt(out, x, y), inside ? 63 : 16) << x << "," << y;
    }
  }
}

TEST(NV12ConversionTest, ScaledOutputKeepsTheAspectRatioWithBlackBands) {
  // 40 × 20 into 20 × 20: content 20 × 10, centred at y 4 (offsets are even).
  const CaptureScaleMap map(40, 20, 20, 20);
  EXPECT_FALSE(map.identity());
  EXPECT_EQ(map.content(), (PixelRect{0, 4, 20, 10}));
  const auto picture = makeBgra(40, 20, [](int x, int) { return x < 20 ? Rgb{255, 255, 255} : Rgb{0, 0, 255}; });
  CapturePixelBuffer out(20, 20);
  convertBGRAToNV12(BgraView{picture.data(), 160, 0, 0}, map, map.content(), out);
  EXPECT_EQ(lumaAt(out, 2, 2), 16);    // band
  EXPECT_EQ(lumaAt(out, 2, 6), 235);   // left half white
  EXPECT_EQ(lumaAt(out, 15, 6), 32);   // right half blue
  EXPECT_EQ(lumaAt(out, 15, 16), 16);  // band
  // A damaged source pixel maps to an even-aligned output block that covers it.
  const PixelRect r = map.outputRectFor(PixelRect{21, 3, 1, 1});
  EXPECT_FALSE(r.empty());
  EXPECT_EQ(r.x % 2, 0);
  EXPECT_EQ(r.y % 2, 0);
  EXPECT_LE(r.x, 10);
  EXPECT_GT(r.right(), 10);
  const PixelRect s = map.sourceRectFor(r);
  EXPECT_LE(s.x, 21);
  EXPECT_GE(s.right(), 22);
}

TEST(NV12ConversionTest, I420CopySplitsTheChromaPlanes) {
  const auto picture = makeBgra(6, 4, [](int x, int) { return x < 2 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}; });
  CapturePixelBuffer out(6, 4);
  convertBGRAToNV12(BgraView{picture.data(), 24, 0, 0}, CaptureScaleMap(6, 4, 6, 4), PixelRect{0, 0, 6, 4}, out);
  std::vector<std::uint8_t> y(24), u(6), v(6);
  copyNV12ToI420(out, y.data(), 6, u.data(), 3, v.data(), 3);
  EXPECT_EQ(y[0], lumaAt(out, 0, 0));
  EXPECT_EQ(u[0], cbAt(out, 0, 0));
  EXPECT_EQ(v[0], crAt(out, 0, 0));
  EXPECT_EQ(u[2], cbAt(out, 4, 0));
  EXPECT_EQ(v[5], crAt(out, 4, 2));
}

TEST(CaptureBufferPoolTest, HandsOutOnlyBuffersNobodyElseHolds) {
  CaptureBufferPool pool(4, 4, 2);
  auto a = pool.acquire();
  auto b = pool.acquire();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(pool.acquire(), nullptr);
  const CapturePixelBuffer* released = a.get();
  a.reset();
  EXPECT_EQ(pool.acquire().get(), released);
}

}  // namespace
}  // namespace vesk::platform::capture
