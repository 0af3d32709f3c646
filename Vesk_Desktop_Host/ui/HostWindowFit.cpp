#include "Vesk_Desktop_Host/ui/HostWindowFit.h"

#include <algorithm>
#include <cmath>

namespace vesk::host::ui {
namespace {

bool isUsable(double height) { return std::isfinite(height) && height > 0; }

}  // namespace

bool HostWindowFit::contentHeightChanged(double height) {
  if (!isUsable(height)) return false;
  contentHeight_ = height;
  return scheduleFit();
}

bool HostWindowFit::scheduleFit() {
  if (!isUsable(contentHeight_) || fitScheduled_) return false;
  fitScheduled_ = true;
  return true;
}

std::optional<HostWindowFit::Fit> HostWindowFit::fit(const FitRect& visible, const FitRect& frame,
                                                     const FrameMargins& margins, bool inLiveResize) const {
  if (inLiveResize || !isUsable(contentHeight_)) return std::nullopt;
  const double w = kContentWidth + margins.left + margins.right;
  const double h = std::min(contentHeight_ + margins.top + margins.bottom, visible.height);
  // Keeps the horizontal position unless the window sticks out; a window wider than the area
  // goes to its left edge.
  const double x = std::min(std::max(frame.left(), visible.left()), std::max(visible.left(), visible.right() - w));
  // Keeps the top edge unless it is above the area, grows downwards, never below the area.
  const double top = std::max(visible.top(), frame.top());
  const double y = std::min(visible.bottom(), top + h) - h;
  Fit result;
  const FitRect next{x, y, w, h};
  result.minimumContentHeight = std::min(h - margins.top - margins.bottom, kMinimumContentHeight);
  if (!(next == frame)) result.frame = next;
  return result;
}

double HostWindowFit::minimumFrameHeight(const FrameMargins& margins) const {
  const double content = contentHeight_ > 0 ? std::min(contentHeight_, kMinimumContentHeight) : kMinimumContentHeight;
  return content + margins.top + margins.bottom;
}

}  // namespace vesk::host::ui
