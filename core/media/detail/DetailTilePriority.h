#pragma once

#include <optional>
#include <vector>

#include "core/media/detail/DetailTileIdentity.h"

namespace vesk::media {

// A tile offered for sending, with its edge strength and its distance from the pointer (absent
// without a pointer position). Equal when all fields are.
struct DetailTileCandidate {
  DetailTileIdentity identity;
  double edgeScore = 0;
  std::optional<double> distanceFromPointerPixels;

  friend bool operator==(const DetailTileCandidate&, const DetailTileCandidate&) = default;
};

// Orders tile candidates: near the pointer first (within 256 pixels, then within 512, then the
// rest, an unknown or invalid distance counting as far), then stronger edges (a non-finite score
// counts as 0), then top to bottom and left to right.
namespace DetailTilePriority {

bool precedes(const DetailTileCandidate& a, const DetailTileCandidate& b);

// A sorted copy; candidates equal in every key keep no defined order.
std::vector<DetailTileCandidate> sorted(std::vector<DetailTileCandidate> candidates);

}  // namespace DetailTilePriority

}  // namespace vesk::media
