#pragma once

#include <cstdint>

namespace vesk::media {

// What a detail plane of a given size costs to keep resident. Equal when all fields are.
struct DetailAtlasPlan {
  std::int64_t widthPixels = 0;
  std::int64_t heightPixels = 0;
  std::int64_t residentBytes = 0;

  std::int64_t pixelCount() const { return widthPixels * heightPixels; }

  friend constexpr bool operator==(const DetailAtlasPlan&, const DetailAtlasPlan&) = default;
};

}  // namespace vesk::media
