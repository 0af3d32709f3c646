/*
 * Ranks tile candidates by comparing one key after another, a later key counting only when the
 * earlier ones tie.
 */
#include "core/media/detail/DetailTilePriority.h"

#include <algorithm>
#include <cmath>

namespace vesk::media::DetailTilePriority {

namespace {

int proximityClass(const std::optional<double>& distance) {
  // Distances collapse into three classes, so 10 and 250 pixels tie and the edge score decides,
  // while 256.5 already falls one class lower.
  if (!distance || !std::isfinite(*distance) || *distance < 0) return 0;
  if (*distance <= 256) return 2;
  if (*distance <= 512) return 1;
  return 0;
}

// A NaN compares false with everything, which would break the consistent ordering that std::sort
// requires of `precedes`.
double edge(double score) { return std::isfinite(score) ? score : 0; }

}  // namespace

bool precedes(const DetailTileCandidate& a, const DetailTileCandidate& b) {
  const int classA = proximityClass(a.distanceFromPointerPixels);
  const int classB = proximityClass(b.distanceFromPointerPixels);
  if (classA != classB) return classA > classB;
  if (edge(a.edgeScore) != edge(b.edgeScore)) return edge(a.edgeScore) > edge(b.edgeScore);
  if (a.identity.y != b.identity.y) return a.identity.y < b.identity.y;
  return a.identity.x < b.identity.x;
}

std::vector<DetailTileCandidate> sorted(std::vector<DetailTileCandidate> candidates) {
  std::sort(candidates.begin(), candidates.end(), precedes);
  return candidates;
}

}  // namespace vesk::media::DetailTilePriority
