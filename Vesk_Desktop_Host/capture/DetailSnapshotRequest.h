#pragma once

#include <cstdint>

namespace vesk::host {

// What one detail generation run is launched with, all taken at launch: the coordinator's
// attachment (`lifecycle`) and snapshot request epoch, the tablet's viewport epoch, the generation
// to produce and the plane's size, and which launch of the coordinator's runs carries it (0: none
// known). Equal when all fields are.
struct DetailSnapshotRequest {
  std::uint64_t lifecycle = 0;
  std::uint64_t requestEpoch = 0;
  std::uint64_t viewportEpoch = 0;
  std::uint64_t generation = 0;
  std::int64_t widthPixels = 0;
  std::int64_t heightPixels = 0;
  std::uint64_t launch = 0;

  friend bool operator==(const DetailSnapshotRequest&, const DetailSnapshotRequest&) = default;
};

}  // namespace vesk::host
