/*
 * Keeps a pointer position within the unit square and turns trackpad motion into changes of it. A
 * move is validated, scaled by speed and sensitivity, converted to screen fractions and clamped,
 * and rejected input leaves the position as it was.
 */
#include "core/pad/input/SoftwareTrackpadPointer.h"

#include <algorithm>
#include <cmath>

namespace vesk::input {
namespace {

double normalized(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.5; }

bool isPositiveFinite(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

SoftwareTrackpadPointer::SoftwareTrackpadPointer(double x, double y) : x(normalized(x)), y(normalized(y)) {}

void SoftwareTrackpadPointer::set(double newX, double newY) {
  if (!std::isfinite(newX) || !std::isfinite(newY)) return;
  x = std::clamp(newX, 0.0, 1.0);
  y = std::clamp(newY, 0.0, 1.0);
}

bool SoftwareTrackpadPointer::move(double dx, double dy, double width, double aspectRatio, double sensitivity,
                                   double speed) {
  if (!std::isfinite(dx) || !std::isfinite(dy) || (dx == 0 && dy == 0)) return false;
  // Zero or negative sensitivity rejects the move; the clamp below applies only to positive
  // values.
  if (!isPositiveFinite(width) || !isPositiveFinite(aspectRatio) || !isPositiveFinite(sensitivity)) return false;
  double gain = std::isfinite(speed) && speed >= 0 ? 0.75 + 1.25 * std::min(speed / 900, 1.0) : 0.75;
  gain *= std::clamp(sensitivity, 0.35, 2.5);
  const double w = std::max(width, 160.0);
  const double r = std::clamp(aspectRatio, 0.5, 3.0);
  const double newX = normalized(x + dx * gain / w);
  // Height is width ÷ ratio, so dy ÷ height becomes r × dy ÷ w. With width 320, ratio 1.6 and gain
  // 0.75, 10 points move x by 0.0234 and y by 0.0375.
  const double newY = normalized(y + r * dy * gain / w);
  // Pushing further against an edge ends here, because clamping yields the old position.
  if (newX == x && newY == y) return false;
  x = newX;
  y = newY;
  return true;
}

}  // namespace vesk::input
