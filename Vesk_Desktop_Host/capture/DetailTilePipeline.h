#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "Vesk_Desktop_Host/capture/DetailSnapshotFrame.h"
#include "core/media/detail/DetailFusionError.h"
#include "core/media/detail/DetailTilePacket.h"
#include "core/media/detail/LZFSECodec.h"
#include "core/runtime/Result.h"

namespace vesk::host {

// The tiles of one detail generation: packets in selection order, their serialized bytes and
// their pixels.
struct DetailTiles {
  std::vector<media::DetailTilePacket> packets;
  std::int64_t serializedBytes = 0;
  std::int64_t targetPixels = 0;
};

// Why the pipeline gave no tiles: a detail-plane error, or none when it was cancelled.
struct DetailTilesFailure {
  std::optional<media::DetailFusionError> error;
  bool cancelled() const { return !error.has_value(); }
};

// Turns a still snapshot into the tiles of one generation: the snapshot cut into the 128-pixel
// grid, each tile scored, the text and interface tiles compressed into packets, and those that fit
// the 50,000-byte budget selected (at most 32). Regions go two at a time and the selection is
// recomputed and the kept tiles pruned after each pair, so memory stays at the selection plus
// one pair whatever the screen size.
//
// Pure apart from the codec's backend: callable on any thread. `cancelled` is read before every
// pair; when it holds the pipeline stops with a cancelled failure.
class DetailTilePipeline {
 public:
  static constexpr std::int64_t kTileSide = 128;
  static constexpr std::int64_t kMaximumCropSide = 256;
  static constexpr std::int64_t kBudgetBytes = 50'000;
  static constexpr std::size_t kBatchSize = 2;

  static runtime::Result<DetailTiles, DetailTilesFailure> makeDetailTiles(const DetailSnapshotFrame& snapshot,
                                                                         std::uint64_t viewportEpoch,
                                                                         std::uint64_t generation,
                                                                         const media::LZFSECodec& codec,
                                                                         const std::atomic<bool>& cancelled);

  // The BGRA bytes of one rectangle of `snapshot`, rows packed; `invalidDimensions` unless it
  // lies inside the snapshot with sides 1 ... 256.
  static runtime::Result<std::vector<std::uint8_t>, media::DetailFusionError> cropDetailTile(
      std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height, const DetailSnapshotFrame& snapshot);

  // Sides 1 ... 16,384 and fewer than 5,033,165 pixels.
  static bool snapshotSizeAllowed(std::int64_t width, std::int64_t height);
};

}  // namespace vesk::host
