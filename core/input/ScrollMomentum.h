#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/input/RemoteScrollSample.h"

namespace vesk::input {

// Inertial scrolling after the finger lifts, produced on the sending side: a velocity that decays
// by 0.92 per 1/60 s and stops below 24 points per second.
struct ScrollMomentumState {
  static constexpr double kMaximumSpeed = 6000;
  static constexpr double kStopSpeed = 24;
  static constexpr double kDecayPerFrame = 0.92;
  static constexpr double kLongestStepSeconds = 0.05;

  double velocityX = 0;
  double velocityY = 0;

  // Each velocity is limited to ±6,000 points per second; a NaN stays NaN (and never moves).
  static ScrollMomentumState make(double velocityX, double velocityY);

  bool isMoving() const;
  // The sample for `elapsedSeconds` (at most 0.05 s are counted), taken from the velocities
  // before they decay; none when not moving or the elapsed time is not a positive finite number.
  std::optional<RemoteScrollSample> step(double elapsedSeconds);

  friend bool operator==(const ScrollMomentumState&, const ScrollMomentumState&) = default;
};

namespace ScrollMomentumLaunchPolicy {

inline constexpr double kLaunchSpeed = 96;
inline constexpr double kStillSpeed = 1;
inline constexpr std::uint64_t kRecentVelocityWindowMicros = 80'000;

using Velocity = std::pair<double, double>;

// The velocity to launch momentum with; (0, 0) for none. A fast release launches with itself; a
// slow but moving release launches nothing; a finger that stopped just before lifting launches
// with the recent velocity when that was fast and at most 80 ms old.
Velocity launchVelocity(std::uint64_t sinceRecentMicros, Velocity release, Velocity recent);

}  // namespace ScrollMomentumLaunchPolicy

}  // namespace vesk::input
