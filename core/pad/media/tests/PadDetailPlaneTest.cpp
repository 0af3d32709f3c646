#include "core/pad/media/PadDetailPlane.h"

#include <gtest/gtest.h>

#include "core/media/detail/DetailTilePacket.h"

namespace vesk::media {
namespace {

// A 256 × 128 plane of two grid tiles; each packet carries `payloadBytes` bytes.
constexpr std::int64_t kPayloadBytes = 100;
const std::vector<DetailTileRegion> kTiles{{0, 0, 128, 128}, {128, 0, 128, 128}};

std::vector<std::uint8_t> tile(std::uint64_t epoch, std::uint64_t generation, const DetailTileRegion& region) {
  const DetailTileIdentity identity{epoch, generation, static_cast<std::uint32_t>(region.x),
                                    static_cast<std::uint32_t>(region.y), static_cast<std::uint16_t>(region.width),
                                    static_cast<std::uint16_t>(region.height)};
  auto packet = DetailTilePacket::make(identity, static_cast<std::uint32_t>(region.width * 4),
                                       static_cast<std::uint32_t>(region.width * region.height * 4),
                                       std::vector<std::uint8_t>(kPayloadBytes, 7));
  EXPECT_TRUE(packet.ok());
  return packet.value().serialized();
}

PadDetailPlaneState announced(std::uint64_t epoch, std::uint64_t generation) {
  return {true, generation, epoch, 256, 128, kTiles, 2 * 128 * 128, 2 * (52 + kPayloadBytes)};
}

PadDetailTileOutcome deliver(PadDetailPlane& plane, std::uint64_t epoch, std::uint64_t generation,
                             const DetailTileRegion& region, std::uint64_t now) {
  const auto bytes = tile(epoch, generation, region);
  return plane.receive("detail-reliable", true, bytes, now);
}

// Verify the path of one generation: accepted for the announced viewport, its tiles admitted, and
// the generation sharp with its last tile, timed from the acceptance.
TEST(PadDetailPlaneTest, AnAcceptedGenerationIsSharpWithItsLastTile) {
  PadDetailPlane plane(true);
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
    PadDetailPlane plane(c.negotiated);
    plane.noteViewport(3);
    plane.noteViewport(4);
    EXPECT_EQ(plane.noteState(c.state, 1'000), (PadDetailPlaneAck{2, false}));
    EXPECT_TRUE(deliver(plane, c.state.viewportEpoch, 2, kTiles[0], 2'000).rejected);
    EXPECT_EQ(plane.refusedGenerations(), 1u);
    EXPECT_EQ(plane.acceptedTiles(), 0u);
  }

  // A generation not newer than the accepted one is refused too.
  PadDetailPlane plane(true);
  plane.noteViewport(4);
  ASSERT_EQ(plane.noteState(announced(4, 5), 1'000), (PadDetailPlaneAck{5, true}));
  EXPECT_EQ(plane.noteState(announced(4, 5), 2'000), (PadDetailPlaneAck{5, false}));
  EXPECT_EQ(plane.noteState(announced(4, 4), 3'000), (PadDetailPlaneAck{4, false}));
}

// Verify that a withdrawal is not answered and that the withdrawn generation's tiles are refused;
// a picture of another size within the same viewport starts the plane over on the new size.
TEST(PadDetailPlaneTest, AWithdrawalIsSilentAndAResizedPictureStartsOver) {
  PadDetailPlane plane(true);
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
