#include "platform/capture/CaptureRefreshTracker.h"

#include <algorithm>
#include <cstdint>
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

namespace {

// The sorted, merged [left, right) spans of `rects` that cover the whole band [top, bottom).
void spansOver(const std::vector<PixelRect>& rects, int top, int bottom, std::vector<std::pair<int, int>>& spans) {
  spans.clear();
  for (const PixelRect& r : rects) {
    if (!r.empty() && r.y <= top && r.bottom() >= bottom) spans.emplace_back(r.x, r.right());
  }
  std::sort(spans.begin(), spans.end());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < spans.size();) {
    std::pair<int, int> merged = spans[i];
    for (++i; i < spans.size() && spans[i].first <= merged.second; ++i) {
      merged.second = std::max(merged.second, spans[i].second);
    }
    spans[kept++] = merged;
  }
  spans.resize(kept);
}

// Pairwise disjoint rectangles covering the pixels of `rects` outside `removed`: the plane cut
// into bands at every top and bottom edge, each band's spans minus the removed ones, and a span
// that continues the one of the band above extends its rectangle.
std::vector<PixelRect> sweep(const std::vector<PixelRect>& rects, const std::vector<PixelRect>& removed) {
  std::vector<int> edges;
  edges.reserve((rects.size() + removed.size()) * 2);
  for (const std::vector<PixelRect>* set : {&rects, &removed}) {
    for (const PixelRect& r : *set) {
      if (r.empty()) continue;
      edges.push_back(r.y);
      edges.push_back(r.bottom());
    }
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  std::vector<PixelRect> result;
  // The rectangles of the band above, by their [left, right).
  std::map<std::pair<int, int>, std::size_t> open;
  std::vector<std::pair<int, int>> spans;
  std::vector<std::pair<int, int>> cuts;
  std::vector<std::pair<int, int>> kept;
  for (std::size_t band = 0; band + 1 < edges.size(); ++band) {
    const int top = edges[band];
    const int bottom = edges[band + 1];
    spansOver(rects, top, bottom, spans);
    spansOver(removed, top, bottom, cuts);
    kept.clear();
    std::size_t c = 0;
    for (const auto& [spanLeft, right] : spans) {
      int left = spanLeft;
      while (c < cuts.size() && cuts[c].second <= left) ++c;
      for (std::size_t k = c; k < cuts.size() && cuts[k].first < right; ++k) {
        if (cuts[k].first > left) kept.emplace_back(left, cuts[k].first);
        left = std::max(left, cuts[k].second);
      }
      if (left < right) kept.emplace_back(left, right);
    }
    std::map<std::pair<int, int>, std::size_t> next;
    for (const auto& [left, right] : kept) {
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

}  // namespace

std::vector<PixelRect> disjointUnion(const std::vector<PixelRect>& rects) { return sweep(rects, {}); }

std::vector<PixelRect> difference(const std::vector<PixelRect>& rects, const std::vector<PixelRect>& removed) {
  return sweep(rects, removed);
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
  // Their bounding box also when it is at most an eighth larger (a full-screen change around a
  // still window): one grab, and one area to split across the conversion threads, cost less
  // than the few pixels they spare.
  std::int64_t area = 0;
  for (const PixelRect& output : outputs) area += static_cast<std::int64_t>(output.width) * output.height;
  const PixelRect box = boundingBox(outputs);
  if (outputs.size() > maximum ||
      (outputs.size() > 1 && 8 * static_cast<std::int64_t>(box.width) * box.height <= 9 * area)) {
    outputs.assign(1, box);
  }
  return outputs;
}

void CaptureRefreshTracker::reset(std::size_t buffers, const PixelRect& content) {
  stale_.assign(buffers, std::vector<PixelRect>{content});
  newest_.reset();
  sinceNewest_.clear();
}

namespace {

// A list that grows past kFoldAt becomes its disjoint union, or its bounding box when that is
// still long: bounded however long a buffer is held, and never smaller than what changed.
void add(std::vector<PixelRect>& list, const PixelRect& rect) {
  list.push_back(rect);
  if (list.size() > kFoldAt) {
    list = disjointUnion(list);
    if (list.size() > kFoldAt / 2) list.assign(1, boundingBox(list));
  }
}

}  // namespace

void CaptureRefreshTracker::damage(const PixelRect& output) {
  if (output.empty()) return;
  for (std::vector<PixelRect>& stale : stale_) add(stale, output);
  if (newest_) add(sinceNewest_, output);
}

CaptureRefreshTracker::Refresh CaptureRefreshTracker::refresh(std::size_t index, const CaptureScaleMap& map) {
  Refresh result;
  if (index >= stale_.size()) return result;
  std::vector<PixelRect>& stale = stale_[index];
  if (newest_ && *newest_ != index && !stale.empty()) {
    // The buffer filled last lacks only what changed since; the rest of what this one lacks is there.
    result.copies = difference(stale, sinceNewest_);
    if (!result.copies.empty()) result.from = newest_;
    result.conversions = mergedForRefresh(difference(stale, result.copies), map, kMaximumRefreshRects);
  } else {
    result.conversions = mergedForRefresh(disjointUnion(stale), map, kMaximumRefreshRects);
  }
  stale.clear();
  newest_ = index;
  sinceNewest_.clear();
  return result;
}

}  // namespace vesk::platform::capture
