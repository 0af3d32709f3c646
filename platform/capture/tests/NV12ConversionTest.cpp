/*
 * Tests the BGRA to NV12 conversion with its scaling map, kernels and worker bands, and beside it
 * the way back to BGRA, the split into I420, rectangle copies and the buffer pool. A conversion
 * test builds a BGRA picture, describes the geometry with a CaptureScaleMap, converts a rectangle
 * given in output coordinates into a CapturePixelBuffer and reads the planes back. Expected values
 * come from constants, from slow plain converters written here, or from a second conversion by
 * another route: same size, whole frame, scalar or one thread. Random pictures use fixed seeds, so
 * a failing case comes back on the next run. Buffers start black (luma 16, chroma 128), and
 * several tests rely on that to notice writes outside the requested rectangle.
 */
#include "platform/capture/NV12Conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "platform/capture/CaptureConversionWorkers.h"

namespace vesk::platform::capture {
namespace {

// Plain ints let the colour lambdas do arithmetic without casts. makeBgra narrows each value to a
// byte, so values must stay within 0...255 or they wrap.
struct Rgb {
  int r, g, b;
};

// A BGRA picture filled with one colour per pixel from `colourAt`.
template <class F>
std::vector<std::uint8_t> makeBgra(int width, int height, F colourAt) {
  // Rows are packed without padding, so the stride a caller passes on is width * 4. The cast comes
  // first so that the product is computed in size_t.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Called once per pixel, row by row from the top left. A lambda that draws random numbers
      // gives a repeatable picture because of this fixed order.
      const Rgb c = colourAt(x, y);
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      // Memory order is blue, green, red, alpha, the reverse of the order in Rgb; alpha is opaque
      // throughout.
      p[0] = static_cast<std::uint8_t>(c.b);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.r);
      p[3] = 255;
    }
  }
  return pixels;
}

// Every form of the conversion this CPU runs.
std::vector<ConversionKernel> supportedKernels() {
  std::vector<ConversionKernel> kernels;
  // Scalar is listed first, so where a test takes the first kernel's output as its reference, that
  // is the scalar form whenever it is supported.
  for (ConversionKernel k : {ConversionKernel::scalar, ConversionKernel::sse2, ConversionKernel::avx2}) {
    if (conversionKernelSupported(k)) kernels.push_back(k);
  }
  return kernels;
}

// Coordinates are luma pixels of the picture, and the row step is the buffer's own stride, which
// may exceed the width. There is no bounds check.
int lumaAt(const CapturePixelBuffer& b, int x, int y) { return b.luma()[y * b.lumaStride() + x]; }
// Chroma has one row per two luma rows and interleaved Cb, Cr pairs, one pair per two columns. For
// pixel (5, 3) the row is 1 and the pair starts at byte 4, so Cb is byte 4 and Cr is byte 5.
int cbAt(const CapturePixelBuffer& b, int x, int y) { return b.chroma()[(y / 2) * b.chromaStride() + (x & ~1)]; }
int crAt(const CapturePixelBuffer& b, int x, int y) { return b.chroma()[(y / 2) * b.chromaStride() + (x & ~1) + 1]; }

// Checks each colour three ways: the per-pixel function against the table, a converted picture
// against that function, and the picture turned back to RGB against the input.
TEST(NV12ConversionTest, ReferenceColoursMatchBT709VideoRange) {
  // Values from the BT.709 equations in video range (Y 16...235, Cb/Cr 16...240).
  struct Case {
    Rgb rgb;
    YCbCr expected;
  };
  // Red, for example: Y = 16 + 0.2126 × 219 ≈ 63, Cb = 128 − 0.1146 × 224 ≈ 102, Cr = 128 + 0.5 ×
  // 224 = 240. Greys have both chroma values at 128.
  const Case cases[] = {
      {{0, 0, 0}, {16, 128, 128}},       {{255, 255, 255}, {235, 128, 128}}, {{255, 0, 0}, {63, 102, 240}},
      {{0, 255, 0}, {173, 42, 26}},      {{0, 0, 255}, {32, 240, 118}},      {{128, 128, 128}, {126, 128, 128}},
      {{0x12, 0xAB, 0x34}, {128, 91, 66}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b);
    const YCbCr v = bt709VideoRange(c.rgb.r, c.rgb.g, c.rgb.b);
    // One level of slack allows for a different rounding of the table's values.
    EXPECT_NEAR(v.y, c.expected.y, 1);
    EXPECT_NEAR(v.cb, c.expected.cb, 1);
    EXPECT_NEAR(v.cr, c.expected.cr, 1);

    const auto bgra = makeBgra(8, 8, [&](int, int) { return c.rgb; });
    CapturePixelBuffer out(8, 8);
    const CaptureScaleMap map(8, 8, 8, 8);
    // The stride is 8 pixels × 4 bytes = 32. The two zeros say that the first byte of the view is
    // source pixel (0, 0).
    convertBGRAToNV12(BgraView{bgra.data(), 32, 0, 0}, map, PixelRect{0, 0, 8, 8}, out);
    // Luma must agree exactly with the per-pixel function, while chroma, which belongs to a whole
    // block, may round one level differently.
    EXPECT_EQ(lumaAt(out, 3, 5), v.y);
    EXPECT_NEAR(cbAt(out, 3, 5), v.cb, 1);
    EXPECT_NEAR(crAt(out, 3, 5), v.cr, 1);

    // And back to RGB within a few steps (video range loses a little).
    std::vector<std::uint8_t> back(8 * 8 * 4);
    convertNV12ToBGRA(out, back.data(), 32);
    // The picture is one flat colour, so its first pixel stands for all of them; the indices 2, 1,
    // 0 follow the B, G, R byte order.
    EXPECT_NEAR(back[2], c.rgb.r, 3);
    EXPECT_NEAR(back[1], c.rgb.g, 3);
    EXPECT_NEAR(back[0], c.rgb.b, 3);
    EXPECT_EQ(back[3], 255);
  }
}

// A conversion of a part must leave every luma pixel outside the rectangle as it was.
TEST(NV12ConversionTest, ConvertsOnlyTheGivenRegion) {
  const auto red = makeBgra(16, 16, [](int, int) { return Rgb{255, 0, 0}; });
  CapturePixelBuffer out(16, 16);  // starts black
  const CaptureScaleMap map(16, 16, 16, 16);
  // The pointer is moved to source pixel (6, 4), which is (4 × 16 + 6) × 4 = 280 bytes in, and the
  // view's origin 6, 4 tells the converter so. The stride stays that of the full 16-pixel row, 64
  // bytes. Pointer and origin must move together, or the wrong pixels are read.
  convertBGRAToNV12(BgraView{red.data() + (4 * 16 + 6) * 4, 64, 6, 4}, map, PixelRect{6, 4, 4, 6}, out);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The 4 × 6 rectangle covers columns 6...9 and rows 4...9. Red has luma 63 and the untouched
      // black has 16.
      const bool inside = x >= 6 && x < 10 && y >= 4 && y < 10;
      ASSERT_EQ(lumaAt(out, x, y), inside ? 63 : 16) << x << "," << y;
    }
  }
}

TEST(NV12ConversionTest, ScaledOutputKeepsTheAspectRatioWithBlackBands) {
  // 40 × 20 into 20 × 20: content 20 × 10, centred at y 4 (offsets are even).
  const CaptureScaleMap map(40, 20, 20, 20);
  EXPECT_FALSE(map.identity());
  // Ten rows are left over. Half of that is 5, which becomes the even offset 4, so the bands are 4
  // rows above and 6 below. An odd offset would put the content's top row in the lower half of a
  // chroma block.
  EXPECT_EQ(map.content(), (PixelRect{0, 4, 20, 10}));
  const auto picture = makeBgra(40, 20, [](int x, int) { return x < 20 ? Rgb{255, 255, 255} : Rgb{0, 0, 255}; });
  CapturePixelBuffer out(20, 20);
  // The rectangle is the content alone, so the bands are not written and keep the black the buffer
  // started with.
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
  // At 2:1, source column 21 falls at 10.5, inside output column 10, so the rectangle has to
  // contain that column.
  EXPECT_LE(r.x, 10);
  EXPECT_GT(r.right(), 10);
  // Mapping back must give at least the damaged column, the interval 21...22; it may give more, as
  // the output block also covers its neighbours.
  const PixelRect s = map.sourceRectFor(r);
  EXPECT_LE(s.x, 21);
  EXPECT_GE(s.right(), 22);
}

// `source` (width × height BGRA) converted whole into `out`, scaled to its size.
void convertWholeInto(const std::vector<std::uint8_t>& source, int width, int height, CapturePixelBuffer& out) {
  // The map is built for the size of `out`, and only its content rectangle is converted. Any bands
  // keep what `out` held before, so a buffer can be reused for a later frame of the same geometry.
  const CaptureScaleMap map(width, height, out.width(), out.height());
  convertBGRAToNV12(BgraView{source.data(), width * 4, 0, 0}, map, map.content(), out);
}

// As convertWholeInto, but into a fresh buffer, so that bands outside the content are black.
std::unique_ptr<CapturePixelBuffer> convertWhole(const std::vector<std::uint8_t>& source, int width, int height,
                                                 int outWidth, int outHeight) {
  auto out = std::make_unique<CapturePixelBuffer>(outWidth, outHeight);
  convertWholeInto(source, width, height, *out);
  return out;
}

// One source size and the output size it is fitted into. The name only labels failures; the aspect
// ratios may differ, which gives bands.
struct ScaleCase {
  const char* name;
  int width, height, outWidth, outHeight;
};

// Scales the capture meets: common fits, odd ratios, strong downscales and a slight upscale.
constexpr ScaleCase kScales[] = {
    {"0.75", 64, 36, 48, 27},      {"0.5", 64, 36, 32, 18},     {"0.8", 80, 50, 64, 40},
    {"2/3 odd", 57, 33, 38, 22},   {"0.6 letterbox", 60, 40, 48, 20}, {"0.1", 200, 100, 20, 10},
    {"1.5 up", 30, 20, 45, 30},    {"0.73 odd rows", 73, 41, 53, 30},
};

TEST(NV12ConversionTest, ThinLinesSurviveDownscaling) {
  // One-pixel black lines on white at every source position: each must darken some output
  // column (row) clearly, where picking one source pixel per output drops whole columns.
  for (const ScaleCase& c : kScales) {
    // An upscale gives each source line more than one output pixel of width, so the loss tested
    // here concerns downscales.
    if (c.outWidth > c.width) continue;
    for (const bool vertical : {true, false}) {
      const int lines = vertical ? c.width : c.height;
      for (int line = 0; line < lines; ++line) {
        SCOPED_TRACE(testing::Message() << c.name << (vertical ? " column " : " row ") << line);
        const auto picture = makeBgra(c.width, c.height, [&](int x, int y) {
          return (vertical ? x : y) == line ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
        });
        // The same map that convertWhole builds internally, made again here to learn where the
        // content lies.
        const CaptureScaleMap map(c.width, c.height, c.outWidth, c.outHeight);
        const auto out = convertWhole(picture, c.width, c.height, c.outWidth, c.outHeight);
        const PixelRect content = map.content();
        // Midway along the line, the darkest output pixel across it.
        int darkest = 255;
        // Counts output pixels at right angles to the line, within the content; a band is black
        // and would pass for a dark line.
        const int across = vertical ? content.width : content.height;
        for (int i = 0; i < across; ++i) {
          const int x = vertical ? content.x + i : content.x + content.width / 2;
          const int y = vertical ? content.y + content.height / 2 : content.y + i;
          darkest = std::min(darkest, lumaAt(*out, x, y));
        }
        // A line covers `scale` of one output pixel's width in all, at least half of that in one.
        const double scale = static_cast<double>(across) / lines;
        // At scale 0.75 a line is 0.75 output pixels wide. Split over two pixels, the darker one
        // still gets at least 0.375 of it, so its luma is at most 235 − 219 × 0.375 ≈ 152, plus 2
        // for rounding.
        EXPECT_LE(darkest, static_cast<int>(235 - (235 - 16) * scale * 0.5) + 2);
        // At scale 0.5 the bound above is 182, so this one is tighter. It still holds there,
        // because with exact halving a line lies whole within one output pixel and brings it to
        // about 126.
        if (scale >= 0.5) {
          EXPECT_LT(darkest, 180);
        }
      }
    }
  }
}

// The average of equal pixels is that same pixel, so the shares of the source pixels have to add
// up to exactly one. A sum that falls short by a rounding step would shift some colour by a level,
// hence no tolerance here.
TEST(NV12ConversionTest, UniformColourStaysExactAtEveryScale) {
  const Rgb colours[] = {{255, 255, 255}, {0, 0, 0}, {0x12, 0xAB, 0x34}, {200, 17, 99}, {1, 254, 128}};
  for (const ScaleCase& c : kScales) {
    for (const Rgb& colour : colours) {
      SCOPED_TRACE(testing::Message() << c.name << " " << colour.r << "," << colour.g << "," << colour.b);
      const auto picture = makeBgra(c.width, c.height, [&](int, int) { return colour; });
      const auto scaledOut = convertWhole(picture, c.width, c.height, c.outWidth, c.outHeight);
      // The unscaled conversion of the same picture serves as reference, so this test checks
      // scaling apart from the colour formulas.
      const auto sameOut = convertWhole(picture, c.width, c.height, c.width, c.height);
      const CapturePixelBuffer& scaled = *scaledOut;
      const CapturePixelBuffer& same = *sameOut;
      // Bands are left out of the comparison, since they are black whatever the colour.
      const PixelRect content = CaptureScaleMap(c.width, c.height, c.outWidth, c.outHeight).content();
      for (int y = content.y; y < content.bottom(); ++y) {
        for (int x = content.x; x < content.right(); ++x) {
          ASSERT_EQ(lumaAt(scaled, x, y), lumaAt(same, 0, 0)) << x << "," << y;
          ASSERT_EQ(cbAt(scaled, x, y), cbAt(same, 0, 0)) << x << "," << y;
          ASSERT_EQ(crAt(scaled, x, y), crAt(same, 0, 0)) << x << "," << y;
        }
      }
    }
  }
}

// Checks the averaging on values that can be worked out by hand. All inputs stay in range, as the
// largest, 7 × 30, is 210.
TEST(NV12ConversionTest, ScaledPixelsAreTheAreaAverageOfTheirSource) {
  // 2:1 exactly: each output pixel is the mean of a 2 × 2 source block.
  const auto picture = makeBgra(8, 8, [](int x, int y) { return Rgb{x * 30, y * 30, (x + y) % 2 == 0 ? 255 : 0}; });
  const auto out = convertWhole(picture, 8, 8, 4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Red depends only on the column, so the block mean is that of its two columns, rounded up
      // at a half: for x = 1 it is (60 + 90 + 1) / 2 = 75. Green does the same by rows.
      const int r = (2 * x * 30 + (2 * x + 1) * 30 + 1) / 2;
      const int g = (2 * y * 30 + (2 * y + 1) * 30 + 1) / 2;
      // Blue is a checkerboard, so each 2 × 2 block holds two 255s and two 0s, a mean of 127.5,
      // taken as 128.
      EXPECT_NEAR(lumaAt(*out, x, y), bt709VideoRange(r, g, 128).y, 1) << x << "," << y;
    }
  }
}

TEST(NV12ConversionTest, DamagedRegionsConvertLikeTheWholeFrame) {
  // A damaged source rectangle, converted as the X11 stream does (the output it touches, read
  // from only the source those outputs need), must give the same picture as converting the
  // changed frame whole.
  std::mt19937 random(20261214);
  // Each call advances the shared generator, so two pictures of the same size differ.
  const auto noise = [&](int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
    return pixels;
  };
  constexpr ScaleCase kDamageScales[] = {
      {"same", 64, 36, 64, 36},         {"0.75", 64, 36, 48, 27},      {"0.5", 64, 36, 32, 18},
      {"2/3 odd", 57, 33, 38, 22},      {"0.6 letterbox", 60, 40, 48, 20}, {"0.1", 200, 100, 20, 10},
      {"1.5 up", 30, 20, 45, 30},       {"wide 0.4", 700, 40, 280, 16},    {"odd content", 73, 41, 53, 30},
  };
  for (const ScaleCase& c : kDamageScales) {
    const CaptureScaleMap map(c.width, c.height, c.outWidth, c.outHeight);
    const auto before = noise(c.width, c.height);
    for (int trial = 0; trial < 40; ++trial) {
      const int x = static_cast<int>(random() % static_cast<unsigned>(c.width));
      const int y = static_cast<int>(random() % static_cast<unsigned>(c.height));
      // The size is drawn from what remains to the right and below, so the rectangle is never
      // empty and stays within the picture. Its height is at most 6 rows.
      const PixelRect damage{x, y, 1 + static_cast<int>(random() % static_cast<unsigned>(c.width - x)),
                             1 + static_cast<int>(random() % static_cast<unsigned>(std::min(c.height - y, 6)))};
      SCOPED_TRACE(testing::Message() << c.name << " damage " << damage.x << "," << damage.y << " " << damage.width
                                      << "x" << damage.height);
      // The new frame equals the old one except inside the damage, which is the promise a damage
      // report makes.
      auto after = before;
      const auto fresh = noise(c.width, c.height);
      for (int row = damage.y; row < damage.bottom(); ++row) {
        for (int col = damage.x; col < damage.right(); ++col) {
          for (int k = 0; k < 4; ++k) {
            const std::size_t i = (static_cast<std::size_t>(row) * c.width + col) * 4 + k;
            after[i] = fresh[i];
          }
        }
      }
      const PixelRect output = map.outputRectFor(damage);
      ASSERT_FALSE(output.empty());
      const PixelRect source = map.sourceRectFor(output);
      // The source rectangle must lie within the picture, because it is what would be requested
      // from the screen. Clipping it to the picture must therefore change nothing.
      ASSERT_EQ(source.intersected(PixelRect{0, 0, c.width, c.height}), source);
      // Only the source rectangle is current, as after XShmGetImage of just that part; a margin
      // of other bytes around it shows any read outside it.
      constexpr int kMargin = 8;
      // The stride belongs to the small padded copy, not to the frame. For a source 10 pixels wide
      // it is (10 + 16) × 4 = 104 bytes.
      const int stride = (source.width + 2 * kMargin) * 4;
      std::vector<std::uint8_t> part(static_cast<std::size_t>(stride) * (source.height + 2 * kMargin), 0xEE);
      // Points at the first real pixel, 8 rows down and 8 pixels in; this is the pixel the view
      // will call (source.x, source.y).
      std::uint8_t* const corner = &part[static_cast<std::size_t>(kMargin) * stride + kMargin * 4];
      for (int row = 0; row < source.height; ++row) {
        std::copy_n(&after[(static_cast<std::size_t>(source.y + row) * c.width + source.x) * 4],
                    static_cast<std::size_t>(source.width) * 4, corner + static_cast<std::ptrdiff_t>(row) * stride);
      }
      CapturePixelBuffer updated(c.outWidth, c.outHeight);
      // The order matters: the old frame is converted whole first, then only the damaged output is
      // converted over it, as for a picture kept up to date.
      convertWholeInto(before, c.width, c.height, updated);
      convertBGRAToNV12(BgraView{corner, stride, source.x, source.y}, map, output, updated);
      const auto wholeOut = convertWhole(after, c.width, c.height, c.outWidth, c.outHeight);
      const CapturePixelBuffer& whole = *wholeOut;
      // The whole output is compared, not just the updated part. An output rectangle that is too
      // small leaves stale pixels, and a source rectangle that is too small lets the 0xEE margin
      // into the averages.
      for (int oy = 0; oy < c.outHeight; ++oy) {
        for (int ox = 0; ox < c.outWidth; ++ox) {
          ASSERT_EQ(lumaAt(updated, ox, oy), lumaAt(whole, ox, oy)) << ox << "," << oy;
          ASSERT_EQ(cbAt(updated, ox, oy), cbAt(whole, ox, oy)) << ox << "," << oy;
          ASSERT_EQ(crAt(updated, ox, oy), crAt(whole, ox, oy)) << ox << "," << oy;
        }
      }
    }
  }
}

// The same-size conversion written plainly, from the BT.709 video-range formulas in 16.16 fixed
// point: each pixel's luma, and per 2 × 2 block the chroma of the block's mean (the sum of its
// four pixels, two more bits of shift). An odd last column (row) of `rect` pairs with itself.
void convertSameSizeReference(const std::vector<std::uint8_t>& bgra, int width, const PixelRect& rect,
                              CapturePixelBuffer& out) {
  // Each luma factor is the BT.709 weight × 219/255 × 65536, such as 0.2126 × 219/255 × 65536 ≈
  // 11966. The chroma factors use 224/255 instead. The Cb factors add up to −1 and the Cr factors
  // to 0, so a grey comes out at 128 after rounding.
  constexpr int kYR = 11966, kYG = 40254, kYB = 4064;
  constexpr int kCbR = -6596, kCbG = -22189, kCbB = 28784;
  constexpr int kCrR = 28784, kCrG = -26145, kCrB = -2639;
  const auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  const auto pixel = [&](int x, int y) { return &bgra[(static_cast<std::size_t>(y) * width + x) * 4]; };
  // Blocks are counted from the rectangle's corner, not from the picture's. With rect.x = 1,
  // columns 1 and 2 are averaged together, and the result goes to the pair at byte 1 & ~1 = 0. The
  // converter is compared on such rectangles too.
  for (int y = rect.y; y < rect.bottom(); y += 2) {
    const int y1 = std::min(y + 1, rect.bottom() - 1);
    for (int x = rect.x; x < rect.right(); x += 2) {
      const int x1 = std::min(x + 1, rect.right() - 1);
      int sumR = 0, sumG = 0, sumB = 0;
      // At an odd edge x1 equals x or y1 equals y, so a pixel appears twice. Its luma is then
      // written again with the same value, and the sums still have four terms, which the shift by
      // 18 depends on.
      for (const auto& [px, py] : {std::pair{x, y}, std::pair{x1, y}, std::pair{x, y1}, std::pair{x1, y1}}) {
        const std::uint8_t* p = pixel(px, py);
        // 16 << 16 is the video-range offset and 32768 is one half for rounding. White gives 235,
        // the top of the range, so luma needs no clamp.
        out.mutableLuma()[py * out.lumaStride() + px] =
            static_cast<std::uint8_t>((kYR * p[2] + kYG * p[1] + kYB * p[0] + (16 << 16) + 32768) >> 16);
        sumR += p[2];
        sumG += p[1];
        sumB += p[0];
      }
      std::uint8_t* chroma = out.mutableChroma() + (y / 2) * out.chromaStride() + (x & ~1);
      // 128 << 18 centres the value and 1 << 17 is one half at this scale. The offset outweighs
      // the most negative colour sum, which is about −112 << 18, so the shift works on a positive
      // number.
      chroma[0] = clamp((kCbR * sumR + kCbG * sumG + kCbB * sumB + (128 << 18) + (1 << 17)) >> 18);
      chroma[1] = clamp((kCrR * sumR + kCrG * sumG + kCrB * sumB + (128 << 18) + (1 << 17)) >> 18);
    }
  }
}

// Requires each supported kernel to match the plain formulas byte for byte, with no tolerance,
// over many sizes and rectangles.
TEST(NV12ConversionTest, SameSizeConversionEqualsThePlainFormulas) {
  std::mt19937 random(20261215);
  struct Size {
    int width, height;
  };
  // Small and odd sizes exercise the edges where a 2 × 2 block or a vector step is incomplete.
  constexpr Size kSizes[] = {{1, 1}, {2, 2}, {3, 5}, {17, 9}, {8, 3}, {64, 36}, {33, 17}, {1921, 1081}};
  for (const Size& size : kSizes) {
    const int width = size.width;
    const int height = size.height;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (auto& b : bgra) b = static_cast<std::uint8_t>(random());
    // Extremes too, where clamping and the widest sums show.
    for (std::size_t i = 0; i < bgra.size() / 8; ++i) bgra[random() % bgra.size()] = (random() & 1) ? 255 : 0;
    const PixelRect bounds{0, 0, width, height};
    // Besides the whole picture, one rectangle starts at (1, 1) and one at the middle, so odd
    // corners occur. Both are clipped to the picture.
    std::vector<PixelRect> rects = {bounds, PixelRect{1, 1, width, height}.intersected(bounds),
                                    PixelRect{width / 2, height / 2, width, height}.intersected(bounds)};
    // 1921 × 1081 is over the limit and gets 6 random rectangles instead of 30, to bound the time
    // spent on the largest picture.
    const int trials = width * height > 100000 ? 6 : 30;
    for (int trial = 0; trial < trials; ++trial) {
      const int x = static_cast<int>(random() % static_cast<unsigned>(width));
      const int y = static_cast<int>(random() % static_cast<unsigned>(height));
      const PixelRect damage{x, y, 1 + static_cast<int>(random() % static_cast<unsigned>(width - x)),
                             1 + static_cast<int>(random() % static_cast<unsigned>(height - y))};
      rects.push_back(damage.evenAligned(bounds));
    }
    const CaptureScaleMap map(width, height, width, height);
    for (const PixelRect& rect : rects) {
      // In a 1 × 1 picture the rectangle from (1, 1) is clipped to nothing.
      if (rect.empty()) continue;
      for (const ConversionKernel kernel : supportedKernels()) {
        SCOPED_TRACE(testing::Message() << rawValue(kernel) << " " << width << "x" << height << " rect " << rect.x
                                        << "," << rect.y << " " << rect.width << "x" << rect.height);
        // Both buffers start out alike, so comparing them whole also shows a write outside the
        // rectangle.
        CapturePixelBuffer converted(width, height);
        CapturePixelBuffer expected(width, height);
        // The source as the X11 stream hands it: starting at the rectangle's corner.
        const BgraView view{&bgra[(static_cast<std::size_t>(rect.y) * width + rect.x) * 4], width * 4, rect.x, rect.y};
        convertBGRAToNV12(view, map, rect, converted, kernel);
        convertSameSizeReference(bgra, width, rect, expected);
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            ASSERT_EQ(lumaAt(converted, x, y), lumaAt(expected, x, y)) << x << "," << y;
          }
        }
        for (int y = 0; y < converted.chromaHeight(); ++y) {
          // A chroma row is counted in bytes, two for each block, so Cb and Cr are both compared.
          for (int x = 0; x < 2 * converted.chromaWidth(); ++x) {
            ASSERT_EQ(converted.chroma()[y * converted.chromaStride() + x],
                      expected.chroma()[y * expected.chromaStride() + x])
                << "chroma byte " << x << "," << y;
          }
        }
      }
    }
  }
}

// A scaled output pixel written plainly: the exact area average of the source it covers, in
// floating point, with its share of each source pixel from the overlap of the intervals.
struct Averages {
  // One value per output pixel, row by row without padding, in 0...255. Pixels outside the content
  // stay 0 and are not compared.
  std::vector<double> r, g, b;
};
Averages areaAverageReference(const std::vector<std::uint8_t>& bgra, int width, int height, const PixelRect& content,
                              int outWidth, int outHeight) {
  Averages out{std::vector<double>(static_cast<std::size_t>(outWidth) * outHeight),
               std::vector<double>(static_cast<std::size_t>(outWidth) * outHeight),
               std::vector<double>(static_cast<std::size_t>(outWidth) * outHeight)};
  // Source pixels per output pixel, taken from the content size rather than the output size, so
  // bands do not distort the scale.
  const double sx = static_cast<double>(width) / content.width;
  const double sy = static_cast<double>(height) / content.height;
  for (int oy = content.y; oy < content.bottom(); ++oy) {
    const double top = (oy - content.y) * sy, bottom = top + sy;
    for (int ox = content.x; ox < content.right(); ++ox) {
      // Output column ox covers the source interval left...right. With 64 → 48 the step is 4/3, so
      // column 1 covers 1.333...2.667, which takes 0.667 of source pixel 1 and 0.667 of source
      // pixel 2.
      const double left = (ox - content.x) * sx, right = left + sx;
      double r = 0, g = 0, b = 0, area = 0;
      // Starts at the source row that contains `top`, which may be covered only in part. The test
      // against the height stops a rounding error in `bottom` from reading past the picture.
      for (int y = static_cast<int>(top); y < height && y < bottom; ++y) {
        const double h = std::min<double>(y + 1, bottom) - std::max<double>(y, top);
        for (int x = static_cast<int>(left); x < width && x < right; ++x) {
          const double w = (std::min<double>(x + 1, right) - std::max<double>(x, left)) * h;
          const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
          b += w * p[0];
          g += w * p[1];
          r += w * p[2];
          area += w;
        }
      }
      const std::size_t i = static_cast<std::size_t>(oy) * outWidth + ox;
      // Dividing by the area actually summed, not by sx × sy, keeps the weights adding up to one
      // even where an interval was cut at the picture's edge.
      out.r[i] = r / area;
      out.g[i] = g / area;
      out.b[i] = b / area;
    }
  }
  return out;
}

// Holds each kernel to the floating-point average within a tolerance, and the kernels to each
// other exactly.
TEST(NV12ConversionTest, ScaledConversionEqualsTheExactAreaAverageInEveryKernel) {
  // Non-integer scales down and up, odd sizes and letterboxing; the picture has smooth parts and
  // hard edges so that a wrong tap or share shows.
  constexpr ScaleCase kCases[] = {
      {"0.75", 64, 36, 48, 27},   {"2/3 odd", 57, 33, 38, 22}, {"0.6 letterbox", 60, 40, 48, 20},
      {"0.37", 100, 60, 37, 22},  {"1.5 up", 30, 20, 45, 30},  {"odd content", 73, 41, 53, 30},
      {"1080p to 1440x810", 1920, 1080, 1440, 810},
  };
  std::mt19937 random(20261216);
  for (const ScaleCase& c : kCases) {
    const auto picture = makeBgra(c.width, c.height, [&](int x, int y) {
      // Cells of 7 × 5 pixels, every third one filled with noise, lie among gradients whose blue
      // alternates from pixel to pixel.
      if ((x / 7 + y / 5) % 3 == 0) return Rgb{static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                                               static_cast<int>(random() % 256)};
      return Rgb{(x * 255) / c.width, (y * 255) / c.height, (x + y) % 2 == 0 ? 255 : 0};
    });
    const CaptureScaleMap map(c.width, c.height, c.outWidth, c.outHeight);
    const PixelRect content = map.content();
    // Computed once per case, since the exact averages do not depend on the kernel.
    const Averages expected = areaAverageReference(picture, c.width, c.height, content, c.outWidth, c.outHeight);
    std::unique_ptr<CapturePixelBuffer> first;
    for (const ConversionKernel kernel : supportedKernels()) {
      SCOPED_TRACE(testing::Message() << c.name << " " << rawValue(kernel));
      auto out = std::make_unique<CapturePixelBuffer>(c.outWidth, c.outHeight);
      convertBGRAToNV12(BgraView{picture.data(), c.width * 4, 0, 0}, map, content, *out, kernel);
      const auto at = [&](const std::vector<double>& plane, int x, int y) {
        return plane[static_cast<std::size_t>(y) * c.outWidth + x];
      };
      for (int y = content.y; y < content.bottom(); ++y) {
        for (int x = content.x; x < content.right(); ++x) {
          // Luma from the exact average; the fixed-point shares are within a level of it.
          const double luma = 16 + (0.2126 * at(expected.r, x, y) + 0.7152 * at(expected.g, x, y) +
                                    0.0722 * at(expected.b, x, y)) * 219.0 / 255.0;
          // Rounding to a whole level takes up to 0.5 of the tolerance, which leaves one level for
          // the fixed-point shares.
          ASSERT_NEAR(lumaAt(*out, x, y), luma, 1.5) << x << "," << y;
        }
      }
      // Chroma of each 2 × 2 block: of the mean of its (up to four) output pixels.
      for (int y = content.y; y < content.bottom(); y += 2) {
        for (int x = content.x; x < content.right(); x += 2) {
          double r = 0, g = 0, b = 0;
          const int x1 = std::min(x + 1, content.right() - 1), y1 = std::min(y + 1, content.bottom() - 1);
          for (const auto& [px, py] : {std::pair{x, y}, std::pair{x1, y}, std::pair{x, y1}, std::pair{x1, y1}}) {
            // Always four quarters: at an odd edge the repeated pixel counts double, as in the
            // same-size reference.
            r += at(expected.r, px, py) / 4;
            g += at(expected.g, px, py) / 4;
            b += at(expected.b, px, py) / 4;
          }
          const double cb = 128 + (-0.1146 * r - 0.3854 * g + 0.5 * b) * 224.0 / 255.0;
          const double cr = 128 + (0.5 * r - 0.4542 * g - 0.0458 * b) * 224.0 / 255.0;
          ASSERT_NEAR(cbAt(*out, x, y), cb, 1.5) << "Cb " << x << "," << y;
          ASSERT_NEAR(crAt(*out, x, y), cr, 1.5) << "Cr " << x << "," << y;
        }
      }
      // Every kernel gives the same bytes.
      if (!first) {
        // After the move `out` is null, so the loop has to go on to the next kernel before the
        // comparison below would use it.
        first = std::move(out);
        continue;
      }
      for (int y = 0; y < c.outHeight; ++y) {
        // Compared row by row, each picture with its own stride, over the visible width only;
        // padding bytes are not part of the result.
        ASSERT_TRUE(std::equal(out->luma() + y * out->lumaStride(), out->luma() + y * out->lumaStride() + c.outWidth,
                               first->luma() + y * first->lumaStride()))
            << "luma row " << y;
      }
      for (int y = 0; y < out->chromaHeight(); ++y) {
        ASSERT_TRUE(std::equal(out->chroma() + y * out->chromaStride(),
                               out->chroma() + y * out->chromaStride() + 2 * out->chromaWidth(),
                               first->chroma() + y * first->chromaStride()))
            << "chroma row " << y;
      }
    }
  }
}

// The whole of two pictures' planes, byte for byte (padding aside).
void expectSamePicture(const CapturePixelBuffer& actual, const CapturePixelBuffer& expected) {
  // Sizes are taken from `expected`, so `actual` must have at least the same dimensions.
  for (int y = 0; y < expected.height(); ++y) {
    for (int x = 0; x < expected.width(); ++x) {
      ASSERT_EQ(lumaAt(actual, x, y), lumaAt(expected, x, y)) << "luma " << x << "," << y;
    }
  }
  for (int y = 0; y < expected.chromaHeight(); ++y) {
    for (int x = 0; x < 2 * expected.chromaWidth(); ++x) {
      ASSERT_EQ(actual.chroma()[y * actual.chromaStride() + x], expected.chroma()[y * expected.chromaStride() + x])
          << "chroma byte " << x << "," << y;
    }
  }
}

TEST(NV12ConversionTest, ScaledKernelsAndBandsGiveTheScalarBytesForEveryAreaAndSize) {
  // Every dispatch level, alone and split into bands, against the scalar form on noise with
  // extremes: exact halving (the 4K to 1080p case, small), odd sizes and odd content edges,
  // the most taps the vector form takes, widths that leave a partial chunk and partial vector
  // steps, letterboxing and an upscale; whole content and damaged parts of it.
  constexpr ScaleCase kCases[] = {
      {"half", 96, 54, 48, 27},          {"half odd source", 97, 55, 48, 27}, {"0.75 odd", 75, 43, 56, 32},
      {"eight taps", 160, 96, 20, 12},   {"wide partial chunk", 700, 12, 350, 6}, {"2/3", 57, 33, 38, 22},
      {"letterbox", 90, 40, 60, 40},     {"1.5 up", 30, 20, 45, 30},      {"tall odd", 33, 101, 17, 51},
      {"one column", 7, 30, 1, 10},
  };
  std::mt19937 random(20261217);
  // The worker sets are made once and used for all cases, so the test also covers reuse after
  // conversions of another size.
  CaptureConversionWorkers oneHelper(1, 1);
  CaptureConversionWorkers threeHelpers(3, 1);
  for (const ScaleCase& c : kCases) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(c.width) * c.height * 4);
    for (auto& b : bgra) b = static_cast<std::uint8_t>(random());
    // Sets up to an eighth of the bytes to 0 or 255 at random positions, where repeats are
    // possible; pure noise would seldom put extremes side by side.
    for (std::size_t i = 0; i < bgra.size() / 8; ++i) bgra[random() % bgra.size()] = (random() & 1) ? 255 : 0;
    const CaptureScaleMap map(c.width, c.height, c.outWidth, c.outHeight);
    std::vector<PixelRect> rects = {map.content()};
    for (int trial = 0; trial < 6; ++trial) {
      const int x = static_cast<int>(random() % static_cast<unsigned>(c.width));
      const int y = static_cast<int>(random() % static_cast<unsigned>(c.height));
      // Damage is drawn in source coordinates and mapped to the output, so the rectangles have the
      // alignment that outputRectFor gives them.
      rects.push_back(map.outputRectFor(PixelRect{x, y, 1 + static_cast<int>(random() % static_cast<unsigned>(c.width - x)),
                                                  1 + static_cast<int>(random() % static_cast<unsigned>(c.height - y))}));
    }
    for (const PixelRect& rect : rects) {
      CapturePixelBuffer expected(c.outWidth, c.outHeight);
      // The reference reads the full picture from its first pixel on one thread. The conversions
      // below start at the source rectangle's corner instead, so a result that depends on where
      // the view begins shows as well.
      convertBGRAToNV12(BgraView{bgra.data(), c.width * 4, 0, 0}, map, rect, expected, ConversionKernel::scalar);
      for (const ConversionKernel kernel : supportedKernels()) {
        // The cast gives the null entry the same pointer type as the others, without which the
        // element type of the list cannot be deduced. Null means no helpers.
        for (CaptureConversionWorkers* workers : {static_cast<CaptureConversionWorkers*>(nullptr), &oneHelper,
                                                  &threeHelpers}) {
          SCOPED_TRACE(testing::Message() << c.name << " " << rawValue(kernel) << " helpers "
                                          << (workers ? workers->threads() : 0) << " rect " << rect.x << "," << rect.y
                                          << " " << rect.width << "x" << rect.height);
          CapturePixelBuffer converted(c.outWidth, c.outHeight);
          // The source as the X11 stream hands it: only what the rectangle reads.
          const PixelRect source = map.sourceRectFor(rect);
          // The stride remains that of the whole picture, as the view is a window into it and not
          // a copy.
          const BgraView view{&bgra[(static_cast<std::size_t>(source.y) * c.width + source.x) * 4], c.width * 4,
                              source.x, source.y};
          convertBGRAToNV12(view, map, rect, converted, kernel, workers);
          expectSamePicture(converted, expected);
          // A failed ASSERT returns only from expectSamePicture, so the loops would go on and
          // report every later combination too.
          if (testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST(NV12ConversionTest, SameSizeBandsGiveTheBytesOfOneThread) {
  // Bands split on whole 2 × 2 blocks: an odd number of rows, fewer block rows than threads, and
  // a rectangle starting below the top.
  std::mt19937 random(20261218);
  struct Case {
    int width, height;
    PixelRect rect;
  };
  // 37 rows make 19 block rows, the last with a single row. 3 rows make 2 block rows. The last
  // case covers rows 10...18, 5 block rows, again ending in a half one.
  const Case kCases[] = {{65, 37, {0, 0, 65, 37}}, {40, 3, {0, 0, 40, 3}}, {40, 30, {6, 10, 20, 9}}};
  CaptureConversionWorkers workers(3, 1);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(c.width) * c.height * 4);
    for (auto& b : bgra) b = static_cast<std::uint8_t>(random());
    const CaptureScaleMap map(c.width, c.height, c.width, c.height);
    CapturePixelBuffer expected(c.width, c.height);
    CapturePixelBuffer converted(c.width, c.height);
    const BgraView view{bgra.data(), c.width * 4, 0, 0};
    convertBGRAToNV12(view, map, c.rect, expected, bestConversionKernel());
    // The same call as above but for the workers, so a difference can come only from the split
    // into bands.
    convertBGRAToNV12(view, map, c.rect, converted, bestConversionKernel(), &workers);
    expectSamePicture(converted, expected);
  }
}

TEST(NV12ConversionTest, I420CopySplitsTheChromaPlanes) {
  // The colour changes at x = 2, on a block boundary, so no chroma block mixes red and blue.
  const auto picture = makeBgra(6, 4, [](int x, int) { return x < 2 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}; });
  CapturePixelBuffer out(6, 4);
  convertBGRAToNV12(BgraView{picture.data(), 24, 0, 0}, CaptureScaleMap(6, 4, 6, 4), PixelRect{0, 0, 6, 4}, out);
  // The chroma planes are half the size each way, 3 × 2 = 6 bytes each with a stride of 3.
  std::vector<std::uint8_t> y(24), u(6), v(6);
  copyNV12ToI420(out, y.data(), 6, u.data(), 3, v.data(), 3);
  EXPECT_EQ(y[0], lumaAt(out, 0, 0));
  EXPECT_EQ(u[0], cbAt(out, 0, 0));
  EXPECT_EQ(v[0], crAt(out, 0, 0));
  // u[2] is chroma column 2 of row 0, the block at luma (4, 0).
  EXPECT_EQ(u[2], cbAt(out, 4, 0));
  // v[5] is column 2 of row 1, the block at luma (4, 2), so the row step of the output plane is
  // checked too.
  EXPECT_EQ(v[5], crAt(out, 4, 2));
}

TEST(CaptureBufferPoolTest, HandsOutOnlyBuffersNobodyElseHolds) {
  CaptureBufferPool pool(4, 4, 2);
  auto a = pool.acquire();
  auto b = pool.acquire();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  // With both buffers held, the pool gives null at once instead of growing or waiting, so a caller
  // has to handle null.
  EXPECT_EQ(pool.acquire(), nullptr);
  // Only the address is kept. A second owning pointer would keep the buffer in use and the pool
  // could not hand it out again.
  const CapturePixelBuffer* released = a.get();
  a.reset();
  // `b` is still held, so the buffer just released is the one that can come back.
  EXPECT_EQ(pool.acquire().get(), released);
}

// A copied area brings its luma and the chroma of every 2 × 2 block it touches, also the half
// blocks at an odd right or bottom edge, and nothing else.
TEST(NV12ConversionTest, VerifyThatACopiedAreaTakesItsLumaAndBlocksAndLeavesTheRest) {
  // The last rectangle reaches beyond its 8 × 6 picture and is cut to 4 × 4 at (4, 2). The odd 7 ×
  // 5 picture has a last block column and row that are only half covered by pixels.
  const struct {
    const char* name;
    int width, height;
    PixelRect rect;
  } cases[] = {
      {"inside", 12, 10, {2, 4, 6, 4}},
      {"to an odd right and bottom edge", 7, 5, {2, 2, 5, 3}},
      {"whole", 7, 5, {0, 0, 7, 5}},
      {"clipped to the picture", 8, 6, {4, 2, 10, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturePixelBuffer from(c.width, c.height);
    CapturePixelBuffer to(c.width, c.height);
    for (int y = 0; y < c.height; ++y) {
      // The values run from 50 to at most 151, so they fit a byte and never equal the 16 of an
      // untouched pixel.
      for (int x = 0; x < c.width; ++x) from.mutableLuma()[y * from.lumaStride() + x] = static_cast<std::uint8_t>(50 + x + 10 * y);
    }
    for (int y = 0; y < from.chromaHeight(); ++y) {
      for (int x = 0; x < 2 * from.chromaWidth(); ++x) {
        // The values run from 30 to at most 121, which keeps them apart from the neutral 128 of
        // untouched chroma.
        from.mutableChroma()[y * from.chromaStride() + x] = static_cast<std::uint8_t>(30 + x + 20 * y);
      }
    }
    copyNV12Rect(from, c.rect, to);
    // The clipping is worked out here independently, since the copy is given the rectangle as it
    // stands.
    const PixelRect area = c.rect.intersected(PixelRect{0, 0, c.width, c.height});
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const bool inside = x >= area.x && x < area.right() && y >= area.y && y < area.bottom();
        EXPECT_EQ(to.luma()[y * to.lumaStride() + x], inside ? from.luma()[y * from.lumaStride() + x] : 16) << x << "," << y;
      }
    }
    for (int y = 0; y < to.chromaHeight(); ++y) {
      for (int x = 0; x < 2 * to.chromaWidth(); ++x) {
        // Left luma column of the block this byte belongs to; the Cb and Cr bytes of a pair get
        // the same one.
        const int px = (x / 2) * 2;
        const int py = y * 2;
        // The block spans columns px...px + 1 and rows py...py + 1, and one shared pixel is
        // enough. In the 7 × 5 picture the block at px = 6 counts as touched because 6 < 7,
        // although column 7 does not exist.
        const bool touched = px + 1 >= area.x && px < area.right() && py + 1 >= area.y && py < area.bottom();
        EXPECT_EQ(to.chroma()[y * to.chromaStride() + x], touched ? from.chroma()[y * from.chromaStride() + x] : 128)
            << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace vesk::platform::capture
