/*
 * Tests the stamp code by itself and then the reader that finds a stamp in a picture. Synthetic
 * pictures are drawn in grey levels, degraded by scaling, blur and noise, converted to the bytes
 * of a pixel format and handed to the reader. The reader may fail to find a stamp in a bad
 * picture, but it must not report a wrong counter, so the tests check refusals as closely as
 * successful reads. Random content comes from fixed seeds.
 */
#include "tools/stamp-painter/FrameStampReader.h"

#include <gtest/gtest.h>

#include <random>

#include "tools/stamp-painter/FrameStampCode.h"
#include "tools/stamp-painter/tests/SyntheticFrame.h"

namespace vesk::stamp {
namespace {

using synthetic::Picture;

// Converts the picture to bytes in the given format and reads it. I420 and NV12 share one path
// because only the luma plane is passed. The byte buffer is local, so the pixels are gone once
// this returns.
std::optional<FrameStampReading> readAs(FrameStampReader& reader, const Picture& picture, FramePixelFormat format) {
  if (format == FramePixelFormat::bgra) {
    const int stride = picture.width * 4 + 32;
    const std::vector<std::uint8_t> pixels = picture.bgra(stride);
    return reader.read({format, picture.width, picture.height, pixels.data(), stride});
  }
  const int stride = picture.width + 64;  // padded rows, as pooled capture buffers have
  const std::vector<std::uint8_t> luma = picture.videoRangeLuma(stride);
  return reader.read({format, picture.width, picture.height, luma.data(), stride});
}

TEST(FrameStampCodeTest, EveryCounterRoundTripsAndEveryOneOrTwoCellErrorIsRejected) {
  // The loop variable is wider than the counter because a 16-bit one would wrap from 0xFFFF to 0
  // and never end the loop.
  for (std::uint32_t counter = 0; counter <= 0xFFFF; ++counter) {
    const FrameStampCells cells = FrameStampCode::encode(static_cast<std::uint16_t>(counter));
    ASSERT_EQ(FrameStampCode::decode(cells), std::optional<std::uint16_t>(counter));
  }
  for (std::uint16_t counter : {0x0000, 0x0001, 0x8000, 0xFFFF, 0x5A5A, 0x1234}) {
    const FrameStampCells cells = FrameStampCode::encode(counter);
    for (int i = 0; i < kFrameStampCells; ++i) {
      // Starting j at i covers single-cell errors too: when both are equal one cell is flipped,
      // otherwise two.
      for (int j = i; j < kFrameStampCells; ++j) {
        FrameStampCells damaged = cells;
        damaged[i] = !damaged[i];
        if (j != i) damaged[j] = !damaged[j];
        SCOPED_TRACE(::testing::Message() << "counter " << counter << " cells " << i << "," << j);
        EXPECT_EQ(FrameStampCode::decode(damaged), std::nullopt);
      }
    }
  }
}

// Cells 4 to 27 are overwritten while the others keep what encode() gave them, so the rejection
// has to come from these 24 cells.
TEST(FrameStampCodeTest, AllWhiteAndAllBlackPayloadsDoNotCheck) {
  FrameStampCells cells = FrameStampCode::encode(0);
  for (int i = 4; i < 28; ++i) cells[i] = false;
  EXPECT_EQ(FrameStampCode::decode(cells), std::nullopt);
  for (int i = 4; i < 28; ++i) cells[i] = true;
  EXPECT_EQ(FrameStampCode::decode(cells), std::nullopt);
}

// Cell size and position are in source pixels, the blur radius in pixels of the scaled frame and
// the noise in grey levels either way. A zero blur or noise skips that step.
struct ReadCase {
  const char* name;
  int sourceWidth, sourceHeight, cell, left, top;
  int frameWidth, frameHeight;
  int blurRadius;
  double noise;
  FramePixelFormat format;
};

TEST(FrameStampReaderTest, ReadsTheStampThroughScalingBlurAndNoiseInEveryFormat) {
  const ReadCase cases[] = {
      {"same size, I420", 640, 360, 16, 40, 30, 640, 360, 0, 0, FramePixelFormat::i420},
      {"2/3 scale to fit, NV12, codec blur", 1920, 1080, 24, 24, 24, 1280, 720, 1, 8, FramePixelFormat::nv12},
      {"half scale, BGRA, noisy", 1920, 1080, 24, 300, 500, 960, 540, 1, 16, FramePixelFormat::bgra},
      {"3/4 scale, odd offset", 2560, 1440, 16, 333, 777, 1920, 1080, 1, 6, FramePixelFormat::i420},
      {"unequal horizontal and vertical scale", 1600, 900, 20, 100, 100, 1280, 960, 1, 6, FramePixelFormat::nv12},
      {"third scale, five-pixel cells", 1920, 1080, 16, 48, 48, 640, 360, 0, 4, FramePixelFormat::nv12},
      {"doubled, heavy blur", 960, 540, 16, 20, 400, 1920, 1080, 3, 10, FramePixelFormat::bgra},
  };
  std::uint16_t counter = 0x2B;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a different counter, cut to 16 bits: 0x2B is 43, and 43 * 7919 + 13 = 340530
    // becomes 12850.
    counter = static_cast<std::uint16_t>(counter * 7919 + 13);
    Picture source(c.sourceWidth, c.sourceHeight, 90);
    // Clutter goes first because it overwrites the whole width of its stripes and would damage a
    // stamp already drawn.
    source.clutter(counter);
    source.drawStamp(counter, c.left, c.top, c.cell);
    Picture frame = source.scaled(c.frameWidth, c.frameHeight);
    if (c.blurRadius > 0) frame.blur(c.blurRadius);
    // Noise is added after the blur, which would otherwise average much of it away.
    if (c.noise > 0) frame.noise(c.noise, counter);

    FrameStampReader reader;
    const auto reading = readAs(reader, frame, c.format);
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->counter, counter);
    // The axes are scaled separately. In the 1600x900 to 1280x960 case a 20-pixel cell becomes 16
    // wide and about 21.3 high.
    const double sx = static_cast<double>(c.frameWidth) / c.sourceWidth;
    const double sy = static_cast<double>(c.frameHeight) / c.sourceHeight;
    EXPECT_NEAR(reading->cellWidth, c.cell * sx, 0.25);
    EXPECT_NEAR(reading->cellHeight, c.cell * sy, 1.5);
    EXPECT_NEAR(reading->left, c.left * sx, 1.5);
    EXPECT_NEAR(reading->top, c.top * sy, 1.5);
  }
}

TEST(FrameStampReaderTest, TornFramesTooSmallStampsAndClutterGiveNothing) {
  FrameStampReader reader;
  {
    SCOPED_TRACE("upper half of one stamp over the lower half of the next");
    Picture torn(800, 200, 90);
    torn.drawStamp(1000, 40, 60, 16);
    Picture next(800, 200, 90);
    next.drawStamp(1001, 40, 60, 16);
    // The stamp's cells cover rows 60 to 75, so a cut at row 68 leaves eight rows of counter 1000
    // above eight rows of 1001.
    for (int y = 68; y < 200; ++y) {
      for (int x = 0; x < 800; ++x) torn.at(x, y) = next.at(x, y);
    }
    EXPECT_EQ(readAs(reader, torn, FramePixelFormat::i420), std::nullopt);
  }
  {
    SCOPED_TRACE("cells of three pixels");
    Picture source(1920, 1080, 90);
    // Cells of 12 pixels shrink by four to 3 pixels at 480x270.
    source.drawStamp(77, 64, 64, 12);
    EXPECT_EQ(readAs(reader, source.scaled(480, 270), FramePixelFormat::nv12), std::nullopt);
  }
  {
    SCOPED_TRACE("clutter only");
    Picture clutter(1280, 720, 90);
    clutter.clutter(5);
    EXPECT_EQ(readAs(reader, clutter, FramePixelFormat::bgra), std::nullopt);
  }
  {
    SCOPED_TRACE("stamp washed out to grey");
    Picture faint(800, 200, 128);
    faint.drawStamp(9, 40, 60, 16);
    // Squeezes black to 110 and white to 135.5, about 22 levels apart once converted to video
    // range.
    for (double& level : faint.levels) level = 110 + level * 0.1;
    EXPECT_EQ(readAs(reader, faint, FramePixelFormat::i420), std::nullopt);
  }
}

TEST(FrameStampReaderTest, NeverReadsAWrongCounterUnderRandomDegradation) {
  // The engine's sequence is fixed by the standard but the distributions are not, so another
  // standard library may draw other cases from this seed.
  std::mt19937 random(20261214);
  std::uniform_real_distribution<double> scale(0.2, 1.3);
  std::uniform_int_distribution<int> blur(0, 3);
  std::uniform_real_distribution<double> noise(0, 40);
  std::uniform_int_distribution<int> counterValue(0, 0xFFFF);
  int read = 0;
  const int runs = 60;
  for (int run = 0; run < runs; ++run) {
    const auto counter = static_cast<std::uint16_t>(counterValue(random));
    Picture source(720, 160, 90);
    source.clutter(run);
    // With 20-pixel cells, the scales from 0.2 to 1.3 give cells of roughly 4 to 26 pixels.
    source.drawStamp(counter, 20 + run, 40 + run % 17, 20);
    const double s = scale(random);
    Picture frame = source.scaled(static_cast<int>(720 * s), static_cast<int>(160 * s));
    frame.blur(blur(random));
    frame.noise(noise(random), run);
    FrameStampReader reader;
    const auto reading = readAs(reader, frame, FramePixelFormat::i420);
    SCOPED_TRACE(::testing::Message() << "run " << run << " scale " << s);
    if (reading) {
      EXPECT_EQ(reading->counter, counter);
      ++read;
    }
  }
  // Without this a reader that refuses every picture would pass. More than 30 of the 60 must be
  // read.
  EXPECT_GT(read, runs / 2);
}

TEST(FrameStampReaderTest, FollowsAStampThatMovesBetweenFrames) {
  // One reader serves all four frames, so a position found in one frame must not stop it from
  // finding the stamp elsewhere in the next.
  FrameStampReader reader;
  for (int step = 0; step < 4; ++step) {
    Picture frame(960, 540, 200);
    const auto counter = static_cast<std::uint16_t>(500 + step);
    frame.drawStamp(counter, 30 + 50 * step, 40 + 110 * step, 16);
    const auto reading = readAs(reader, frame, FramePixelFormat::nv12);
    SCOPED_TRACE(step);
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->counter, counter);
  }
}

// In order: no pixels, no width, a luma row shorter than the picture, and a BGRA row of 64 bytes
// where 64 pixels need 256.
TEST(FrameStampReaderTest, RefusesEmptyOrInconsistentImages) {
  FrameStampReader reader;
  const std::vector<std::uint8_t> pixels(64 * 64 * 4, 255);
  EXPECT_EQ(reader.read({FramePixelFormat::i420, 64, 64, nullptr, 64}), std::nullopt);
  EXPECT_EQ(reader.read({FramePixelFormat::i420, 0, 64, pixels.data(), 64}), std::nullopt);
  EXPECT_EQ(reader.read({FramePixelFormat::nv12, 64, 64, pixels.data(), 32}), std::nullopt);
  EXPECT_EQ(reader.read({FramePixelFormat::bgra, 64, 64, pixels.data(), 64}), std::nullopt);
}

}  // namespace
}  // namespace vesk::stamp
