#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <nlohmann/json_fwd.hpp>

namespace vesk::media {

// Which tile of which detail plane a packet carries: the viewport epoch and generation the plane
// was cut for (never 0 in a packet) and the tile's rectangle in plane pixels (sides 1 ... 256 in
// a packet). Equal when all six fields are equal; hashed over all six in this order.
struct DetailTileIdentity {
  std::uint64_t viewportEpoch = 0;
  std::uint64_t generation = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  friend constexpr bool operator==(const DetailTileIdentity&, const DetailTileIdentity&) = default;
};

// JSON: an object with the numbers "viewportEpoch", "generation", "x", "y", "width", "height".
// Decoding throws when a key is missing or a value is not a whole number that fits its field.
void to_json(nlohmann::json& json, const DetailTileIdentity& identity);
void from_json(const nlohmann::json& json, DetailTileIdentity& identity);

}  // namespace vesk::media

template <>
struct std::hash<vesk::media::DetailTileIdentity> {
  std::size_t operator()(const vesk::media::DetailTileIdentity& identity) const noexcept;
};
