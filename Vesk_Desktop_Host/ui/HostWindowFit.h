#pragma once

#include <optional>

namespace vesk::host::ui {

// A rectangle on the desktop, in screen coordinates whose y grows downwards.
struct FitRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double left() const { return x; }
  double top() const { return y; }
  double right() const { return x + width; }
  double bottom() const { return y + height; }

  friend bool operator==(const FitRect&, const FitRect&) = default;
};

// What the window manager's decorations add around the content.
struct FrameMargins {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// The dashboard window's size rules: 520 wide, as tall as its measured content, inside the
// screen's available area; height reports are coalesced into one deferred fit. Plain values
// only: the window feeds in measurements and applies the frame it gets back. Main thread.
class HostWindowFit {
 public:
  static constexpr double kContentWidth = 520;
  static constexpr double kInitialContentHeight = 320;
  static constexpr double kMinimumContentHeight = 240;

  struct Fit {
    // The new frame; none when the window already has it.
    std::optional<FitRect> frame;
    double minimumContentHeight = kMinimumContentHeight;
  };

  // A new measurement. Only a positive finite height is kept; true when that asked for a new
  // deferred fit (none was pending).
  bool contentHeightChanged(double height);
  // Asks for a deferred fit: true when one was not pending and a height is known.
  bool scheduleFit();
  // The deferred fit starts: later reports may schedule the next one.
  void beginScheduledFit() { fitScheduled_ = false; }

  // The fit against the screen's available area `visible` for the window's current frame; none
  // while the owner drags an edge (the next height or screen change fits again).
  std::optional<Fit> fit(const FitRect& visible, const FitRect& frame, const FrameMargins& margins,
                         bool inLiveResize) const;
  // The frame height a user resize may not go below (the width never changes).
  double minimumFrameHeight(const FrameMargins& margins) const;

  double contentHeight() const { return contentHeight_; }
  bool fitScheduled() const { return fitScheduled_; }

 private:
  double contentHeight_ = 0;
  bool fitScheduled_ = false;
};

}  // namespace vesk::host::ui
