#include "platform/capture/CaptureRefreshTracker.h"

#include <algorithm>
#include <map>
#include <utility>

namespace vesk::platform::capture {
namespace {

// A buffer's list is folded into its disjoint union when it grows past this, so that a buffer
// the consumer holds for long keeps a bounded list.
constexpr std::size_t kFoldAt = 64;

PixelRect boundingBox(const std::vector<PixelRect>& rects) {
  PixelRect box;
  for (const PixelRect& r : rects) box = box.united(r);
  return box;
}

}  // namespace

std::vector<PixelRect> disjointUnion(const std::vector<PixelRect>& rects) {
  std::vector<int> edges;
  edges.reserve(rects.size() * 2);
  for (const PixelRect& r : rects) {
    if (r.empty()) continue;
    edges.push_back(r.y);
    edges.push_back(r.bottom());
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  std::vector<PixelRect> result;
  // The rectangles of the band above, by their [left, right): a band with the same span below
  // extends them instead of starting new ones.
  std::map<std::pair<int, int>, std::size_t> open;
  std::vector<std::pair<int, int>> spans;
  for (std::size_t band = 0; band + 1 < edges.size(); ++band) {
    const int top = edges[band];
    const int bottom = edges[band + 1];
    spans.clear();
    for (const PixelRect& r : rects) {
      if (!r.empty() && r.y <= top && r.bottom() >= bottom) spans.emplace_back(r.x, r.right());
    }
    std::sort(spans.begin(), spans.end());
    std::map<std::pair<int, int>, std::size_t> next;
    for (std::size_t i = 0; i < spans.size();) {
      int left = spans[i].first;
      int right = spans[i].second;
      for (++i; i < spans.size() && spans[i].first <= right; ++i) right = std::max(right, spans[i].second);
      const auto above = open.find({left, right});
      if (above != open.end() && result[above->second].bottom() == top) {
        result[above->second].height += bottom - top;
        next[{left, right}] = above->second;
      } else {
        next[{left, right}] = result.size();
        result.push_back(PixelRect{left, top, right - left, bottom - top});
      }
    }
    open = std::move(next);
  }
  return result;
}

std::vector<PixelRect> mergedForRefresh(std::vector<PixelRect> outputs, const CaptureScaleMap& map,
                                        std::size_t maximum) {
  std::vector<PixelRect> sources;
  sources.reserve(outputs.size());
  for (const PixelRect& output : outputs) sources.push_back(map.sourceRectFor(output));
  // Two outputs that read a common source pixel become their bounding box, which may then read
  // pixels of a third: again until none share one. Each merge removes a rectangle.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < outputs.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < outputs.size(); ++j) {
        if (sources[i].intersected(sources[j]).empty()) continue;
        outputs[i] = outputs[i].united(outputs[j]);
        sources[i] = map.sourceRectFor(outputs[i]);
        outputs.erase(outputs.begin() + static_cast<std::ptrdiff_t>(j));
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
        break;
      }
    }
  }
  if (outputs.size() > maximum) outputs.assign(1, boundingBox(outputs));
  return outputs;
}

void CaptureRefreshTracker::reset(std::size_t buffers, const PixelRect& content) {
  stale_.assign(buffers, std::vector<PixelRect>{content});
}

void CaptureRefreshTracker::damage(const PixelRect& output) {
  if (output.empty()) return;
  for (std::vector<PixelRect>& stale : stale_) {
    stale.push_back(output);
    if (stale.size() > kFoldAt) {
      stale = disjointUnion(stale);
      if (stale.size() > kFoldAt / 2) stale.assign(1, boundingBox(stale));
    }
  }
}

std::vector<PixelRect> CaptureRefreshTracker::take(std::size_t index, const CaptureScaleMap& map) {
  if (index >= stale_.size()) return {};
  std::vector<PixelRect> rects = mergedForRefresh(disjointUnion(stale_[index]), map, kMaximumRefreshRects);
  stale_[index].clear();
  return rects;
}

}  // namespace vesk::platform::capture
