#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vesk::media {

// A position on the shared display independent of its size: 0 is the left or top edge, 1 the
// right or bottom edge. Constructing from two coordinates clamps each into 0 ... 1 (a NaN is
// kept, since it is neither below nor above the range); decoding JSON keeps the values as written.
struct NormalizedPoint {
  double x = 0;
  double y = 0;

  constexpr NormalizedPoint() = default;
  constexpr NormalizedPoint(double x, double y) : x(clamp(x)), y(clamp(y)) {}

  friend constexpr bool operator==(const NormalizedPoint&, const NormalizedPoint&) = default;

 private:
  static constexpr double clamp(double value) {
    if (value <= 0) return 0;
    if (value > 1) return 1;
    return value;
  }
};

// JSON keys "x" and "y"; a missing or non-numeric key fails decoding.
void to_json(nlohmann::json& json, const NormalizedPoint& point);
void from_json(const nlohmann::json& json, NormalizedPoint& point);

}  // namespace vesk::media
