/*
 * Narrows the offered modes to acceptable ones, orders them and returns the first. A mode must
 * pass the fixed limits and must not need noticeably more shrinking than the reference mode. The
 * aspect preference then decides which of two filters and which of two orders applies. Both orders
 * rest on the same score and differ only in how they break near ties. The fit status is worked out
 * separately, from the chosen mode and the viewport.
 */
#include "core/input/desktop/DisplaySizingPolicy.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::input {
namespace {

constexpr double kScoreTolerance = 0.0001;
constexpr double kFitScaleFloor = 0.98;
constexpr double kAspectTolerance = 0.01;
constexpr double kMatchTolerance = 0.03;

// The largest scale at which the whole mode fits, set by the tighter side: 1600 × 1000 in a 1200 ×
// 900 viewport gives min(0.75, 0.9) = 0.75. Both mode sides must be above zero.
double fitScale(double width, double height, double viewportWidth, double viewportHeight) {
  return std::min(viewportWidth / width, viewportHeight / height);
}

bool inRange(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

bool isCandidate(const DesktopDisplayMode& m, const DesktopDisplayMode& reference) {
  // The last two tests drop modes with less than one pixel per point.
  if (m.pixelWidth > 4096 || m.pixelHeight > 4096 || m.width > m.pixelWidth || m.height > m.pixelHeight) return false;
  if (!inRange(m.width, 800, 4096) || !inRange(m.height, 600, 4096)) return false;
  if (!m.usable || !std::isfinite(m.refreshRate)) return false;
  // A rate of 0 means none was reported, so it is let through.
  if (m.refreshRate != 0 && m.refreshRate < 50) return false;
  // A display that runs at 60 Hz is never dropped to 50 Hz; one that runs below 59 Hz (or reports
  // no rate) may keep such modes.
  if (m.refreshRate >= 50 && m.refreshRate < 59 && !(reference.refreshRate < 59)) return false;
  if (reference.isHiDPI() && !m.isHiDPI()) return false;
  return true;
}

// Insertion sort: it tolerates the score tolerance, which makes "comes before" not quite a strict
// weak order, where std::sort would not. Mode lists hold tens of entries.
template <class Precedes>
void sortCandidates(std::vector<DesktopDisplayMode>& modes, Precedes precedes) {
  // Before each pass the first `i` entries are in order, and the new one moves forward while it
  // precedes its neighbour. Entries that do not precede each other keep the system's order.
  for (std::size_t i = 1; i < modes.size(); ++i) {
    for (std::size_t j = i; j > 0 && precedes(modes[j], modes[j - 1]); --j) std::swap(modes[j], modes[j - 1]);
  }
}

// Rules shared by both orders: same mode, score, reference. Returns none when undecided.
std::optional<bool> commonPrecedence(const DesktopDisplayMode& a, const DesktopDisplayMode& b, std::int64_t W,
                                     std::int64_t H, const DesktopDisplayMode& reference) {
  if (a.id == b.id) return false;
  const double scoreA = DisplaySizingPolicy::score(a, W, H);
  const double scoreB = DisplaySizingPolicy::score(b, W, H);
  if (std::abs(scoreA - scoreB) > kScoreTolerance) return scoreA < scoreB;
  // Only `a` being the reference is settled here. Each caller must check `b` itself before
  // comparing ids, or a lower id would beat the reference.
  if (a.id == reference.id) return true;
  return std::nullopt;
}

}  // namespace

double DisplaySizingPolicy::score(const DesktopDisplayMode& mode, std::int64_t viewportWidth,
                                  std::int64_t viewportHeight) {
  const double w = static_cast<double>(mode.width);
  const double h = static_cast<double>(mode.height);
  const double W = static_cast<double>(viewportWidth);
  const double H = static_cast<double>(viewportHeight);
  const double s = fitScale(w, h, W, H);
  // The logarithm charges halving and doubling alike, 0.693 each. A HiDPI 1600 × 1000 mode in a
  // 1200 × 900 viewport costs 0.288 for its scale of 0.75 and 0.058 for the sixth of the area left
  // empty, about 0.346 in all.
  return std::abs(std::log(s)) + 0.35 * (1 - s * s * w * h / (W * H)) + (mode.isHiDPI() ? 0.0 : 0.2);
}

bool DisplaySizingPolicy::candidatePrecedes(const DesktopDisplayMode& a, const DesktopDisplayMode& b,
                                            std::int64_t viewportWidth, std::int64_t viewportHeight,
                                            const DesktopDisplayMode& reference) {
  if (const auto decided = commonPrecedence(a, b, viewportWidth, viewportHeight, reference)) return *decided;
  return a.id < b.id && b.id != reference.id;
}

bool DisplaySizingPolicy::candidatePrecedesWithRefresh(const DesktopDisplayMode& a, const DesktopDisplayMode& b,
                                                       std::int64_t viewportWidth, std::int64_t viewportHeight,
                                                       const DesktopDisplayMode& reference) {
  if (const auto decided = commonPrecedence(a, b, viewportWidth, viewportHeight, reference)) return *decided;
  if (b.id == reference.id) return false;
  const double distanceA = std::abs(a.refreshRate - reference.refreshRate);
  const double distanceB = std::abs(b.refreshRate - reference.refreshRate);
  // With a 60 Hz reference, a 60 Hz mode goes before a 120 Hz one of equal score, whatever their
  // ids.
  if (distanceA != distanceB) return distanceA < distanceB;
  return a.id < b.id;
}

std::optional<DesktopDisplayMode> DisplaySizingPolicy::selectMode(std::span<const DesktopDisplayMode> modes,
                                                                  const DesktopDisplayMode& reference,
                                                                  std::int64_t W, std::int64_t H, bool preferAspect) {
  if (!DisplaySizingViewport{W, H}.isSupported()) return std::nullopt;
  // The lower bound of 1 also keeps the scale below from dividing by zero.
  if (!inRange(reference.width, 1, 16384) || !inRange(reference.height, 1, 16384)) return std::nullopt;

  const double viewportWidth = static_cast<double>(W);
  const double viewportHeight = static_cast<double>(H);
  const double referenceScale = fitScale(static_cast<double>(reference.width), static_cast<double>(reference.height),
                                         viewportWidth, viewportHeight);
  std::vector<DesktopDisplayMode> candidates;
  for (const DesktopDisplayMode& m : modes) {
    if (!isCandidate(m, reference)) continue;
    const double scale =
        fitScale(static_cast<double>(m.width), static_cast<double>(m.height), viewportWidth, viewportHeight);
    // For a 1200 point wide viewport and a 1500 point wide reference, both limited by width, the
    // scale must reach 0.784, so a 1530 point wide mode passes and a 1540 point one does not.
    if (scale >= kFitScaleFloor * referenceScale) candidates.push_back(m);
  }

  if (preferAspect) {
    const double viewportAspect = viewportWidth / viewportHeight;
    // 1 means the same aspect. Taking the smaller of the ratio and its inverse treats too wide and
    // too narrow alike: 0.8 and 1.25 both give 0.8.
    auto agreement = [&](const DesktopDisplayMode& m) {
      const double r = (static_cast<double>(m.width) / static_cast<double>(m.height)) / viewportAspect;
      return std::min(r, 1 / r);
    };
    double best = -1;
    for (const auto& m : candidates) best = std::max(best, agreement(m));
    // With a best agreement of 0.99, 0.985 stays and 0.97 goes. The score then decides among those
    // left, so a tiny aspect advantage cannot outweigh a much better size.
    std::erase_if(candidates, [&](const DesktopDisplayMode& m) { return agreement(m) < best - kAspectTolerance; });
    sortCandidates(candidates, [&](const DesktopDisplayMode& a, const DesktopDisplayMode& b) {
      return candidatePrecedes(a, b, W, H, reference);
    });
  } else {
    std::vector<DesktopDisplayMode> fillingWidth;
    for (const auto& m : candidates) {
      // Scaled to the viewport's full width, the mode must not be too tall. In 1200 × 900, a 1600
      // × 1000 mode becomes 750 high and qualifies, while 1024 × 800 would need 937.5.
      if (viewportWidth * static_cast<double>(m.height) / static_cast<double>(m.width) <= viewportHeight) {
        fillingWidth.push_back(m);
      }
    }
    // When no mode fills the width, all candidates stay in play rather than none being chosen.
    if (!fillingWidth.empty()) candidates = std::move(fillingWidth);
    sortCandidates(candidates, [&](const DesktopDisplayMode& a, const DesktopDisplayMode& b) {
      return candidatePrecedesWithRefresh(a, b, W, H, reference);
    });
  }
  if (candidates.empty()) return std::nullopt;
  return candidates.front();
}

// Compares sizes in points, not shape: a mode with the viewport's aspect but twice its size is
// `nearest`. For a side of 1000, 1020 is within the limit and 1040 is not. Both viewport sides
// must be nonzero.
DisplaySizingStatus DisplaySizingPolicy::fitStatus(const DesktopDisplayMode& mode, std::int64_t viewportWidth,
                                                   std::int64_t viewportHeight) {
  const double widthError =
      std::abs(static_cast<double>(mode.width) / static_cast<double>(viewportWidth) - 1);
  const double heightError =
      std::abs(static_cast<double>(mode.height) / static_cast<double>(viewportHeight) - 1);
  return widthError < kMatchTolerance && heightError < kMatchTolerance ? DisplaySizingStatus::matched
                                                                       : DisplaySizingStatus::nearest;
}

}  // namespace vesk::input
