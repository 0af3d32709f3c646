/*
 * Cuts a still snapshot into tiles, scores and compresses them, and returns the packets the
 * selector picks within the byte budget. `makeDetailTiles` checks the size, then runs each region
 * through crop, score and packet, pruning the kept map after each pair. A last selection over the
 * survivors sets the order and the totals. The first error ends the whole run, while a tile that
 * does not qualify is merely left out.
 */
#include "Vesk_Desktop_Host/capture/DetailTilePipeline.h"

#include <cstring>
#include <unordered_map>

#include "core/media/detail/DetailContentSelector.h"
#include "core/media/detail/DetailTileContentScore.h"
#include "core/media/detail/DetailTileRegion.h"

namespace vesk::host {

using media::DetailFusionError;
using runtime::fail;

namespace {

struct TileResult {
  media::DetailRefinementCandidate candidate;
  media::DetailTilePacket packet;
};

// The candidate and packet of one region, or none when it does not look like text or interface.
runtime::Result<std::optional<TileResult>, DetailFusionError> tileResult(const media::DetailTileRegion& region,
                                                                        const DetailSnapshotFrame& snapshot,
                                                                        std::uint64_t viewportEpoch,
                                                                        std::uint64_t generation,
                                                                        const media::LZFSECodec& codec) {
  auto bytes = DetailTilePipeline::cropDetailTile(region.x, region.y, region.width, region.height, snapshot);
  if (!bytes.ok()) return fail(bytes.error());
  // Scoring comes before compression, so a rejected tile costs no codec work. No score at all
  // counts as a rejection, not an error.
  const std::optional<media::DetailTileContentScore> score =
      media::DetailTileContentScore::measure(*bytes, region.width, region.height);
  if (!score || !score->isLikelyTextOrUI) return std::optional<TileResult>();
  // The narrowing casts keep their values: the crop above has refused negative offsets and sides
  // over 256, and `makeDetailTiles` admits snapshot sides up to 16,384.
  const media::DetailTileIdentity identity{viewportEpoch,
                                           generation,
                                           static_cast<std::uint32_t>(region.x),
                                           static_cast<std::uint32_t>(region.y),
                                           static_cast<std::uint16_t>(region.width),
                                           static_cast<std::uint16_t>(region.height)};
  auto packet = media::DetailTilePacket::makeCompressed(identity, *bytes, codec);
  if (!packet.ok()) return fail(packet.error());
  // Both lengths are read here, before the packet is moved into the result below.
  media::DetailRefinementCandidate candidate{region, *score, static_cast<std::int64_t>(packet->serializedLength()),
                                             static_cast<std::int64_t>(bytes->size())};
  return std::optional<TileResult>(TileResult{std::move(candidate), std::move(*packet)});
}

media::DetailRefinementSelection select(const std::unordered_map<media::DetailTileRegion, TileResult>& kept) {
  std::vector<media::DetailRefinementCandidate> candidates;
  candidates.reserve(kept.size());
  // The map's iteration order is unspecified, so packet order has to come from the selector's
  // result, not from this list.
  for (const auto& [region, result] : kept) candidates.push_back(result.candidate);
  return media::DetailContentSelector::selectRefinement(candidates, DetailTilePipeline::kBudgetBytes);
}

}  // namespace

bool DetailTilePipeline::snapshotSizeAllowed(std::int64_t width, std::int64_t height) {
  // The product is evaluated only once both sides are in range, so it is at most 268,435,456 and
  // cannot overflow. For example 2560 × 1966 = 5,032,960 is allowed and 2560 × 1967 = 5,035,520 is
  // not.
  return width >= 1 && width <= 16'384 && height >= 1 && height <= 16'384 && width * height < 5'033'165;
}

runtime::Result<std::vector<std::uint8_t>, DetailFusionError> DetailTilePipeline::cropDetailTile(
    std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height, const DetailSnapshotFrame& snapshot) {
  const std::int64_t w = snapshot.widthPixels;
  const std::int64_t h = snapshot.heightPixels;
  // The sides are bounded first, and the edge test subtracts instead of adding, so a huge `x`
  // cannot overflow. With a 1000-pixel row and width 104, `x` = 896 passes and 897 fails. The
  // exact buffer size test is what keeps the row copies below inside the snapshot.
  if (x < 0 || y < 0 || width < 1 || height < 1 || width > kMaximumCropSide || height > kMaximumCropSide ||
      x > w - width || y > h - height ||
      snapshot.compactBGRA.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {
    return fail(DetailFusionError::invalidDimensions);
  }
  const auto rowBytes = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> tile(rowBytes * static_cast<std::size_t>(height));
  for (std::int64_t row = 0; row < height; ++row) {
    // Source rows are a full snapshot width apart, tile rows only `rowBytes`. With `w` = 1000, `x`
    // = 128, `y` = 128, row 1 starts at (129 × 1000 + 128) × 4 = 516,512.
    const auto from = (static_cast<std::size_t>(y + row) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
    std::memcpy(tile.data() + static_cast<std::size_t>(row) * rowBytes, snapshot.compactBGRA.data() + from, rowBytes);
  }
  return tile;
}

runtime::Result<DetailTiles, DetailTilesFailure> DetailTilePipeline::makeDetailTiles(
    const DetailSnapshotFrame& snapshot, std::uint64_t viewportEpoch, std::uint64_t generation,
    const media::LZFSECodec& codec, const std::atomic<bool>& cancelled) {
  if (!snapshotSizeAllowed(snapshot.widthPixels, snapshot.heightPixels)) {
    return fail(DetailTilesFailure{DetailFusionError::invalidDimensions});
  }
  const std::vector<media::DetailTileRegion> regions =
      media::DetailTileRegion::tiles(kTileSide, snapshot.widthPixels, snapshot.heightPixels);
  std::unordered_map<media::DetailTileRegion, TileResult> kept;
  for (std::size_t first = 0; first < regions.size(); first += kBatchSize) {
    // A failure without an error is what `cancelled()` recognises. A cancel that arrives during
    // the last pair is not seen, and the tiles are returned as usual.
    if (cancelled.load(std::memory_order_acquire)) return fail(DetailTilesFailure{});
    // An odd count leaves a last batch of one: five regions go as 0-1, 2-3 and 4.
    const std::size_t end = std::min(regions.size(), first + kBatchSize);
    for (std::size_t i = first; i < end; ++i) {
      auto result = tileResult(regions[i], snapshot, viewportEpoch, generation, codec);
      if (!result.ok()) return fail(DetailTilesFailure{result.error()});
      if (*result) kept.insert_or_assign(regions[i], std::move(**result));
    }
    // Keep only what the selection takes, so the map never holds more than 32 plus a pair.
    const media::DetailRefinementSelection selection = select(kept);
    std::unordered_map<media::DetailTileRegion, TileResult> selected;
    // The lookup relies on the selector returning only regions it was given. A tile not moved
    // across is gone for good: later pairs compete only with the survivors.
    for (const auto& candidate : selection.candidates) {
      auto found = kept.find(candidate.region);
      selected.insert_or_assign(candidate.region, std::move(found->second));
    }
    kept = std::move(selected);
  }
  // The selections in the loop are local to it, so the totals and final order are computed here,
  // also when there was no region. If no tile qualified, the run still succeeds, with no packets.
  const media::DetailRefinementSelection selection = select(kept);
  DetailTiles tiles;
  tiles.serializedBytes = selection.serializedBytes;
  tiles.targetPixels = selection.targetPixels;
  for (const auto& candidate : selection.candidates) tiles.packets.push_back(kept.at(candidate.region).packet);
  return tiles;
}

}  // namespace vesk::host
