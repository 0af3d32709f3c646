#pragma once

namespace vesk::input {

// A pointer position normalised to 0...1 across the Mac's screen, moved by on-screen trackpad
// motion with a gain that grows with the finger's speed.
struct SoftwareTrackpadPointer {
  double x = 0.5;
  double y = 0.5;

  SoftwareTrackpadPointer() = default;
  // Each coordinate is limited to 0...1; a non-finite one becomes 0.5.
  SoftwareTrackpadPointer(double x, double y);

  // Stores both coordinates, limited to 0...1, when both are finite; otherwise nothing changes.
  void set(double x, double y);

  // Moves by (`dx`, `dy`) points on a trackpad `width` points wide with `aspectRatio` (width ÷
  // height), scaled by `sensitivity` (limited to 0.35...2.5) and a gain of 0.75 at rest rising
  // to 2 at 900 points per second of `speed`. Returns whether the position changed.
  bool move(double dx, double dy, double width, double aspectRatio, double sensitivity, double speed);

  friend bool operator==(const SoftwareTrackpadPointer&, const SoftwareTrackpadPointer&) = default;
};

}  // namespace vesk::input
