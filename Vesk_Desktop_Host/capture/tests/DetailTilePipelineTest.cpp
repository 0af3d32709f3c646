/*
 * Runs the detail tile pipeline on synthetic screens: a picture is cut on a 128-pixel grid, the
 * selected tiles come back as compressed packets, and each packet is decompressed and compared
 * with a direct crop of the same picture. That crop is the reference for the round trip, so its
 * bounds and row addressing are checked separately against the raw BGRA bytes. Refusals are told
 * apart from a successful result that holds no packets.
 */
#include <atomic>
#include <set>

#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/capture/DetailTilePipeline.h"
#include "Vesk_Desktop_Host/capture/tests/DetailTestScreens.h"
#include "core/media/detail/DetailTileRegion.h"
#include "platform/compression/PortableLZFSE.h"

namespace vesk::host {
namespace {

using media::DetailFusionError;

class DetailTilePipelineTest : public ::testing::Test {
 protected:
  // The codec is constructed from this member, and members are initialised in declaration order,
  // so it has to stay first.
  platform::compression::PortableLZFSE lzfse_;
  media::LZFSECodec codec_{lzfse_};
  std::atomic<bool> notCancelled_{false};
};

// Verify that a 1920 × 1080 screen is cut into 15 × 9 grid tiles with a 56-pixel bottom row, and
// that the selected packets are grid tiles of that cut, in a budget of 50,000 bytes, at most 32,
// carrying the run's epoch and generation and decoding to the screen's own pixels.
TEST_F(DetailTilePipelineTest, CutsSelectsAndCompressesAFullHDScreen) {
  const auto regions = media::DetailTileRegion::tiles(128, 1920, 1080);
  ASSERT_EQ(regions.size(), 135u);
  // Regions run row by row: index 14 ends the first row at x = 14 × 128 = 1792, and the last tile
  // starts at y = 8 × 128 = 1024, leaving 1080 - 1024 = 56 rows.
  EXPECT_EQ(regions.back(), (media::DetailTileRegion{1792, 1024, 128, 56}));
  EXPECT_EQ(regions[14], (media::DetailTileRegion{1792, 0, 128, 128}));

  const DetailSnapshotFrame screen = testing::textScreen(1920, 1080);
  auto tiles = DetailTilePipeline::makeDetailTiles(screen, 3, 7, codec_, notCancelled_);
  ASSERT_TRUE(tiles.ok());
  ASSERT_FALSE(tiles->packets.empty());
  EXPECT_LE(tiles->packets.size(), 32u);
  EXPECT_LE(tiles->serializedBytes, 50'000);
  std::int64_t bytes = 0, pixels = 0;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  for (const auto& packet : tiles->packets) {
    const auto& id = packet.identity();
    EXPECT_EQ(id.viewportEpoch, 3u);
    EXPECT_EQ(id.generation, 7u);
    EXPECT_EQ(id.x % 128, 0u);
    EXPECT_EQ(id.y % 128, 0u);
    EXPECT_EQ(id.height, id.y == 1024 ? 56 : 128);
    // The insertion reports false for a position already in the set, so a tile selected twice
    // fails here.
    EXPECT_TRUE(seen.insert({id.x, id.y}).second);
    bytes += static_cast<std::int64_t>(packet.serializedLength());
    pixels += std::int64_t{id.width} * id.height;
    auto decoded = packet.decompressedPixels(codec_);
    ASSERT_TRUE(decoded.ok());
    auto crop = DetailTilePipeline::cropDetailTile(id.x, id.y, id.width, id.height, screen);
    ASSERT_TRUE(crop.ok());
    EXPECT_TRUE(*decoded == *crop);
  }
  EXPECT_EQ(bytes, tiles->serializedBytes);
  EXPECT_EQ(pixels, tiles->targetPixels);
}

// Verify the snapshot limits, a screen without text-like content, cancellation and the checks
// of a single crop.
TEST_F(DetailTilePipelineTest, RefusesWhatItCannotCut) {
  // 2560 × 1966 is 5,032,960 pixels and still accepted; one more row makes 5,035,520, which is
  // refused below.
  auto large = DetailTilePipeline::makeDetailTiles(testing::blankScreen(2560, 1966), 1, 1, codec_, notCancelled_);
  ASSERT_TRUE(large.ok());
  EXPECT_TRUE(large->packets.empty());
  EXPECT_EQ(large->serializedBytes, 0);
  EXPECT_EQ(large->targetPixels, 0);

  auto tooLarge = DetailTilePipeline::makeDetailTiles(testing::blankScreen(2560, 1967), 1, 1, codec_, notCancelled_);
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_EQ(tooLarge.error().error, DetailFusionError::invalidDimensions);

  std::atomic<bool> cancelled{true};
  auto stopped = DetailTilePipeline::makeDetailTiles(testing::textScreen(640, 480), 1, 1, codec_, cancelled);
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().cancelled());

  const DetailSnapshotFrame screen = testing::textScreen(300, 200);
  EXPECT_FALSE(DetailTilePipeline::cropDetailTile(0, 0, 257, 10, screen).ok());
  EXPECT_FALSE(DetailTilePipeline::cropDetailTile(45, 0, 256, 10, screen).ok());  // one past the right edge
  EXPECT_FALSE(DetailTilePipeline::cropDetailTile(-1, 0, 10, 10, screen).ok());
  EXPECT_FALSE(DetailTilePipeline::cropDetailTile(0, 190, 10, 11, screen).ok());
  // The widest crop that touches both edges: 44 + 256 = 300 and 190 + 10 = 200.
  auto edge = DetailTilePipeline::cropDetailTile(44, 190, 256, 10, screen);
  ASSERT_TRUE(edge.ok());
  ASSERT_EQ(edge->size(), 256u * 10 * 4);
  // Only the first row is compared, 256 × 4 = 1024 bytes, starting at source pixel 190 × 300 + 44
  // = 57,044.
  EXPECT_TRUE(std::equal(edge->begin(), edge->begin() + 1024,
                         screen.compactBGRA.begin() + static_cast<std::ptrdiff_t>((190 * 300 + 44) * 4)));
}

}  // namespace
}  // namespace vesk::host
