#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/media/detail/DetailTileIdentity.h"
#include "core/media/detail/DetailTileRegion.h"

namespace vesk::media {

// The validated announcement of one detail-plane generation: the plane size, the grid tiles that
// will be sent (1 ... 32, each one tile of the 128-pixel grid, clipped at the edges) and their
// pixel and serialised-byte totals. Equal when all fields are (regions as sets).
class DetailPlaneManifest {
 public:
  // None unless, in this order: epoch and generation are at least 1; the plane has a plan
  // (sides 1 ... 16,384, fewer than 5,033,165 pixels); 1 ... 32 regions; 1 ... 50,000 bytes; no
  // region listed twice; every region is a grid tile; the pixel count is the regions' sum.
  static std::optional<DetailPlaneManifest> make(std::uint64_t viewportEpoch, std::uint64_t generation,
                                                 std::int64_t widthPixels, std::int64_t heightPixels,
                                                 const std::vector<DetailTileRegion>& targetRegions,
                                                 std::int64_t targetPixelCount, std::int64_t targetSerializedBytes);

  // Exactly one tile of the 128-pixel grid of a width × height plane, clipped at the right and
  // bottom edges.
  static bool isGridTile(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                         std::int64_t planeWidth, std::int64_t planeHeight);

  // The identity belongs to this generation and names one of its target regions.
  bool contains(const DetailTileIdentity& identity) const;

  std::uint64_t viewportEpoch() const { return viewportEpoch_; }
  std::uint64_t generation() const { return generation_; }
  std::int64_t widthPixels() const { return widthPixels_; }
  std::int64_t heightPixels() const { return heightPixels_; }
  const std::unordered_set<DetailTileRegion>& targetRegions() const { return targetRegions_; }
  std::int64_t targetPixelCount() const { return targetPixelCount_; }
  std::int64_t targetSerializedBytes() const { return targetSerializedBytes_; }

  friend bool operator==(const DetailPlaneManifest&, const DetailPlaneManifest&) = default;

 private:
  DetailPlaneManifest() = default;

  std::uint64_t viewportEpoch_ = 0;
  std::uint64_t generation_ = 0;
  std::int64_t widthPixels_ = 0;
  std::int64_t heightPixels_ = 0;
  std::unordered_set<DetailTileRegion> targetRegions_;
  std::int64_t targetPixelCount_ = 0;
  std::int64_t targetSerializedBytes_ = 0;
};

}  // namespace vesk::media
