#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/input/desktop/DesktopDisplayMode.h"
#include "core/input/desktop/DisplaySizingStatus.h"

namespace vesk::input {

// Picks the display mode that best fits the tablet's viewport. Pure.
namespace DisplaySizingPolicy {

// Lower is better: the scaling needed to fit the mode into the viewport, the share of the
// viewport left empty, and a penalty for modes that are not HiDPI.
double score(const DesktopDisplayMode& mode, std::int64_t viewportWidth, std::int64_t viewportHeight);

// Strict "comes before" tests of two candidates: the lower score (beyond 0.0001) first, then the
// reference mode, then the lower id. The refresh variant puts the mode whose refresh rate is
// closer to the reference's before the lower id.
bool candidatePrecedes(const DesktopDisplayMode& a, const DesktopDisplayMode& b, std::int64_t viewportWidth,
                       std::int64_t viewportHeight, const DesktopDisplayMode& reference);
bool candidatePrecedesWithRefresh(const DesktopDisplayMode& a, const DesktopDisplayMode& b,
                                  std::int64_t viewportWidth, std::int64_t viewportHeight,
                                  const DesktopDisplayMode& reference);

// The mode to use for a `viewportWidth` × `viewportHeight` viewport, or none. Only sane modes are
// candidates (no refresh below 59 Hz unless the reference runs below it, HiDPI when the
// reference is), and never one more than about 2% larger than the reference in the limiting
// direction. `preferAspect` favours the modes whose aspect agrees best with the viewport;
// otherwise the modes that fill the viewport's width win.
std::optional<DesktopDisplayMode> selectMode(std::span<const DesktopDisplayMode> modes,
                                             const DesktopDisplayMode& reference, std::int64_t viewportWidth,
                                             std::int64_t viewportHeight, bool preferAspect);

// `matched` when both sides are within 3% of the viewport's, else `nearest`.
DisplaySizingStatus fitStatus(const DesktopDisplayMode& mode, std::int64_t viewportWidth,
                              std::int64_t viewportHeight);

}  // namespace DisplaySizingPolicy

}  // namespace vesk::input
