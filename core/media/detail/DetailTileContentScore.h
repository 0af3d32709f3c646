#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vesk::media {

// How much a tile looks like text or interface, from a quarter of its pixels: the share of
// neighbour comparisons that cross an edge, the entropy of a 16-bin luma histogram and the mean
// colourfulness. Equal when all five fields are.
struct DetailTileContentScore {
  double edgeDensity = 0;        // 0 ... 1
  double lumaEntropyBits = 0;    // 0 ... 4
  double meanColorfulness = 0;   // 0 ... 1
  bool isLikelyTextOrUI = false;
  double priority = 0;           // how much the tile gains from a sharp copy; higher first

  // Scores 8-bit BGRA rows without padding (alpha ignored), sampling every second row and
  // column. None for a side below 1, a buffer that is not width × height × 4 bytes, or a tile
  // with no neighbour comparison (at most 2 × 2 pixels). Safe to call from several threads.
  static std::optional<DetailTileContentScore> measure(std::span<const std::uint8_t> pixels, std::int64_t width,
                                                       std::int64_t height);

  friend bool operator==(const DetailTileContentScore&, const DetailTileContentScore&) = default;
};

}  // namespace vesk::media
