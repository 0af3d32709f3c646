#include "core/pad/media/PadDetailPlane.h"

#include <gtest/gtest.h>

#include "core/media/detail/Crc32.h"
#include "core/media/detail/DetailTilePacket.h"
#include "core/media/detail/LZFSECodec.h"

namespace vesk::media {
namespace {

// Run-length coding of bytes, (count, value) pairs, standing in for LZFSE: the plane's rules only
// need a payload that decodes to exactly the tile's pixels or fails.
class RunLengthBackend final : public LZFSEBackend {
 public:
  std::size_t encode(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) const override {
    std::size_t out = 0;
    for (std::size_t i = 0; i < source.size();) {
      std::size_t run = 1;
      while (i + run < source.size() && run < 255 && source[i + run] == source[i]) ++run;
      if (out + 2 > destination.size()) return 0;
      destination[out++] = static_cast<std::uint8_t>(run);
      destination[out++] = source[i];
      i += run;
    }
    return out;
  }
  std::size_t decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) const override {
    if (source.size() % 2 != 0) return 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < source.size(); i += 2) {
      if (source[i] == 0 || out + source[i] > destination.size()) return 0;
      for (std::size_t k = 0; k < source[i]; ++k) destination[out++] = source[i + 1];
    }
    return out;
  }
};

const RunLengthBackend kCodec;

// A 256 × 128 plane of two grid tiles, cut from a picture of grey rows (each tile's rows differ).
const std::vector<DetailTileRegion> kTiles{{0, 0, 128, 128}, {128, 0, 128, 128}};

std::vector<std::uint8_t> pixelsOf(const DetailTileRegion& region) {
  std::vector<std::uint8_t> pixels;
  for (std::int64_t y = 0; y < region.height; ++y) {
    pixels.insert(pixels.end(), static_cast<std::size_t>(region.width * 4),
                  static_cast<std::uint8_t>(y * 2 + region.x / 128));
  }
  return pixels;
}

DetailTileIdentity identityOf(std::uint64_t epoch, std::uint64_t generation, const DetailTileRegion& region) {
  return {epoch, generation, static_cast<std::uint32_t>(region.x), static_cast<std::uint32_t>(region.y),
          static_cast<std::uint16_t>(region.width), static_cast<std::uint16_t>(region.height)};
}

DetailTilePacket packetOf(std::uint64_t epoch, std::uint64_t generation, const DetailTileRegion& region) {
  auto packet = DetailTilePacket::makeCompressed(identityOf(epoch, generation, region), pixelsOf(region),
                                                 LZFSECodec(kCodec));
  EXPECT_TRUE(packet.ok());
  return packet.value();
}

std::vector<std::uint8_t> tile(std::uint64_t epoch, std::uint64_t generation, const DetailTileRegion& region) {
  return packetOf(epoch, generation, region).serialized();
}

PadDetailPlaneState announced(std::uint64_t epoch, std::uint64_t generation) {
  std::int64_t bytes = 0;
  for (const auto& region : kTiles) bytes += static_cast<std::int64_t>(packetOf(epoch, generation, region).serializedLength());
  return {true, generation, epoch, 256, 128, kTiles, 2 * 128 * 128, bytes};
}

PadDetailTileOutcome deliver(PadDetailPlane& plane, std::uint64_t epoch, std::uint64_t generation,
                             const DetailTileRegion& region, std::uint64_t now) {
  const auto bytes = tile(epoch, generation, region);
  return plane.receive("detail-reliable", true, bytes, now);
}

// Verify the path of one generation: accepted for the announced viewport, its tiles admitted, and
// the generation sharp with its last tile, timed from the acceptance.
TEST(PadDetailPlaneTest, AnAcceptedGenerationIsSharpWithItsLastTile) {
  PadDetailPlane plane(true, kCodec);
  plane.noteViewport(4);
  EXPECT_EQ(plane.noteState(announced(4, 1), 1'000), (PadDetailPlaneAck{1, true}));
  const PadDetailTileOutcome first = deliver(plane, 4, 1, kTiles[0], 5'000);
  EXPECT_FALSE(first.rejected);
  EXPECT_FALSE(first.generationComplete);
  const PadDetailTileOutcome duplicate = deliver(plane, 4, 1, kTiles[0], 6'000);
  EXPECT_EQ(duplicate.rejected, DetailTransportRejectReason::duplicate);
  const PadDetailTileOutcome last = deliver(plane, 4, 1, kTiles[1], 9'000);
  EXPECT_FALSE(last.rejected);
  EXPECT_TRUE(last.generationComplete);
  EXPECT_EQ(plane.completedGenerations(), 1u);
  EXPECT_EQ(plane.lastTimeToSharpMicros(), 8'000u);

  // The next generation of the same viewport starts over.
  EXPECT_EQ(plane.noteState(announced(4, 3), 10'000), (PadDetailPlaneAck{3, true}));
  EXPECT_EQ(deliver(plane, 4, 1, kTiles[1], 11'000).rejected, DetailTransportRejectReason::staleGeneration);
  EXPECT_FALSE(deliver(plane, 4, 3, kTiles[1], 12'000).rejected);
}

// Verify that every announcement the tablet cannot take is answered with a refusal and admits no tile.
TEST(PadDetailPlaneTest, AnnouncementsItCannotTakeAreRefused) {
  struct Case {
    const char* name;
    bool negotiated;
    PadDetailPlaneState state;
  };
  PadDetailPlaneState wrongPixels = announced(4, 2);
  wrongPixels.targetPixelCount -= 1;
  PadDetailPlaneState offGrid = announced(4, 2);
  offGrid.targetTiles[1].x = 100;
  const Case cases[] = {
      {"not negotiated", false, announced(4, 2)},
      {"an older viewport", true, announced(3, 2)},
      {"a viewport not announced yet", true, announced(5, 2)},
      {"a pixel count that is not the tiles' sum", true, wrongPixels},
      {"a tile off the grid", true, offGrid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadDetailPlane plane(c.negotiated, kCodec);
    plane.noteViewport(3);
    plane.noteViewport(4);
    EXPECT_EQ(plane.noteState(c.state, 1'000), (PadDetailPlaneAck{2, false}));
    EXPECT_TRUE(deliver(plane, c.state.viewportEpoch, 2, kTiles[0], 2'000).rejected);
    EXPECT_EQ(plane.refusedGenerations(), 1u);
    EXPECT_EQ(plane.acceptedTiles(), 0u);
  }

  // A generation not newer than the accepted one is refused too.
  PadDetailPlane plane(true, kCodec);
  plane.noteViewport(4);
  ASSERT_EQ(plane.noteState(announced(4, 5), 1'000), (PadDetailPlaneAck{5, true}));
  EXPECT_EQ(plane.noteState(announced(4, 5), 2'000), (PadDetailPlaneAck{5, false}));
  EXPECT_EQ(plane.noteState(announced(4, 4), 3'000), (PadDetailPlaneAck{4, false}));
}

// Verify that the tablet decodes every tile it admits to the pixels the host cut from its picture
// (the checksums of its records are those of the picture's regions); that a tile whose payload
// decodes to other pixels (one wrong literal, the packet's checksum computed after it) is admitted
// and shows as a different checksum; and that a tile that does not decode at all is counted and
// keeps its generation from being sharp.
TEST(PadDetailPlaneTest, EveryAdmittedTileIsDecodedToThePixelsTheHostCut) {
  PadDetailPlane plane(true, kCodec);
  plane.noteViewport(4);
  ASSERT_EQ(plane.noteState(announced(4, 1), 1'000), (PadDetailPlaneAck{1, true}));
  EXPECT_FALSE(deliver(plane, 4, 1, kTiles[0], 2'000).undecodable);
  const PadDetailTileOutcome last = deliver(plane, 4, 1, kTiles[1], 3'000);
  EXPECT_FALSE(last.undecodable);
  EXPECT_TRUE(last.generationComplete);
  EXPECT_EQ(plane.decodedTiles(), 2u);
  const std::vector<PadDetailDecodedTile> expected{{1, kTiles[0], crc32(pixelsOf(kTiles[0]))},
                                                   {1, kTiles[1], crc32(pixelsOf(kTiles[1]))}};
  EXPECT_EQ(std::vector<PadDetailDecodedTile>(plane.decodedTileRecords().begin(), plane.decodedTileRecords().end()),
            expected);

  const auto remade = [](std::uint64_t generation, const DetailTileRegion& region, auto&& change) {
    const DetailTilePacket good = packetOf(4, generation, region);
    std::vector<std::uint8_t> payload = good.payload();
    change(payload);
    return DetailTilePacket::make(good.identity(), good.rowBytes(), good.uncompressedLength(), payload)
        .value()
        .serialized();
  };
  ASSERT_EQ(plane.noteState(announced(4, 2), 4'000), (PadDetailPlaneAck{2, true}));
  const auto wrongLiteral = remade(2, kTiles[0], [](std::vector<std::uint8_t>& p) { p[1] ^= 0x40; });
  const PadDetailTileOutcome wrong = plane.receive("detail-reliable", true, wrongLiteral, 5'000);
  EXPECT_FALSE(wrong.rejected) << "the transport cannot tell";
  EXPECT_FALSE(wrong.undecodable);
  EXPECT_NE(plane.decodedTileRecords().back().pixelChecksum, crc32(pixelsOf(kTiles[0])));

  const auto truncated = remade(2, kTiles[1], [](std::vector<std::uint8_t>& p) { p.resize(p.size() - 2); });
  const PadDetailTileOutcome broken = plane.receive("detail-reliable", true, truncated, 6'000);
  EXPECT_TRUE(broken.undecodable);
  EXPECT_EQ(plane.undecodableTiles(), 1u);
  EXPECT_EQ(plane.decodedTiles(), 3u);
  EXPECT_EQ(plane.completedGenerations(), 1u) << "a generation with a tile that did not decode is not sharp";
}

// Verify that a withdrawal is not answered and that the withdrawn generation's tiles are refused;
// a picture of another size within the same viewport starts the plane over on the new size.
TEST(PadDetailPlaneTest, AWithdrawalIsSilentAndAResizedPictureStartsOver) {
  PadDetailPlane plane(true, kCodec);
  plane.noteViewport(4);
  ASSERT_EQ(plane.noteState(announced(4, 1), 1'000), (PadDetailPlaneAck{1, true}));
  PadDetailPlaneState off;
  off.generation = 2;
  off.viewportEpoch = 4;
  EXPECT_EQ(plane.noteState(off, 2'000), std::nullopt);
  EXPECT_EQ(plane.withdrawals(), 1u);
  EXPECT_EQ(deliver(plane, 4, 1, kTiles[0], 3'000).rejected, DetailTransportRejectReason::staleGeneration);

  PadDetailPlaneState resized = announced(4, 3);
  resized.widthPixels = 200;
  resized.targetTiles = {{0, 0, 128, 128}, {128, 0, 72, 128}};
  resized.targetPixelCount = 128 * 128 + 72 * 128;
  EXPECT_EQ(plane.noteState(resized, 4'000), (PadDetailPlaneAck{3, true}));
  EXPECT_FALSE(deliver(plane, 4, 3, resized.targetTiles[1], 5'000).rejected);
}

}  // namespace
}  // namespace vesk::media
