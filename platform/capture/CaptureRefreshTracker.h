#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/capture/NV12Conversion.h"

namespace vesk::platform::capture {

// What each pooled buffer lacks: the output pixels that changed since it was last filled. A
// refresh brings a buffer up to date with one grab and one conversion per rectangle of a set that
// covers the union of those changes, so that no source pixel is grabbed and no output pixel is
// converted twice in one frame, however often an area changed while the buffer was held. What
// the buffer filled last already holds is copied from it instead: only the changes since that
// buffer was filled are grabbed and converted (a window moving while the consumer holds the
// other buffers is converted once, not once for each buffer). Used by the capture thread only.
class CaptureRefreshTracker {
 public:
  // Above this many rectangles a buffer refreshes their bounding box instead (each grab is a
  // round trip to the X server).
  static constexpr std::size_t kMaximumRefreshRects = 16;

  // `buffers` buffers, each lacking all of `content` (output pixels).
  void reset(std::size_t buffers, const PixelRect& content);
  // Output pixels changed: every buffer lacks them now.
  void damage(const PixelRect& output);
  // How buffer `index` becomes up to date: first `copies` (pairwise disjoint output rectangles)
  // from buffer `from`, then `conversions` (pairwise disjoint, and so are the source areas `map`
  // reads for them), which may overlap the copies.
  struct Refresh {
    std::optional<std::size_t> from;
    std::vector<PixelRect> copies;
    std::vector<PixelRect> conversions;
  };
  // The refresh of buffer `index`, which counts as up to date, and as the buffer filled last,
  // afterwards.
  Refresh refresh(std::size_t index, const CaptureScaleMap& map);

 private:
  std::vector<std::vector<PixelRect>> stale_;
  std::optional<std::size_t> newest_;   // the buffer filled last
  std::vector<PixelRect> sinceNewest_;  // what changed since
};

// Pairwise disjoint rectangles covering exactly the union of `rects` (empty ones dropped).
std::vector<PixelRect> disjointUnion(const std::vector<PixelRect>& rects);
// Pairwise disjoint rectangles covering exactly the pixels of `rects` outside `removed`.
std::vector<PixelRect> difference(const std::vector<PixelRect>& rects, const std::vector<PixelRect>& removed);

// `outputs` (pairwise disjoint) merged (into bounding boxes) until no two of them read a common
// source pixel through `map`, then reduced to their bounding box when more than `maximum`
// remain or when it is at most an eighth larger than they are.
std::vector<PixelRect> mergedForRefresh(std::vector<PixelRect> outputs, const CaptureScaleMap& map,
                                        std::size_t maximum);

}  // namespace vesk::platform::capture
