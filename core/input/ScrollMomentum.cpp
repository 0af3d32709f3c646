/*
 * Chooses a launch velocity from the finger's release, then turns it into momentum samples: each
 * step moves by the current velocity and afterwards shrinks it, until the speed falls below the
 * stop limit.
 */
#include "core/input/ScrollMomentum.h"

#include <algorithm>
#include <cmath>

namespace vesk::input {
namespace {

double limited(double v) {
  if (std::isnan(v)) return v;
  return std::clamp(v, -ScrollMomentumState::kMaximumSpeed, ScrollMomentumState::kMaximumSpeed);
}

bool finite(ScrollMomentumLaunchPolicy::Velocity v) { return std::isfinite(v.first) && std::isfinite(v.second); }
double speed(ScrollMomentumLaunchPolicy::Velocity v) { return std::hypot(v.first, v.second); }

}  // namespace

ScrollMomentumState ScrollMomentumState::make(double velocityX, double velocityY) {
  return {limited(velocityX), limited(velocityY)};
}

bool ScrollMomentumState::isMoving() const { return std::hypot(velocityX, velocityY) >= kStopSpeed; }

std::optional<RemoteScrollSample> ScrollMomentumState::step(double elapsedSeconds) {
  if (!std::isfinite(elapsedSeconds) || elapsedSeconds <= 0 || !isMoving()) return std::nullopt;
  // After a stall of one second, 1000 points per second still moves only 50 points, not 1000.
  const double t = std::min(elapsedSeconds, kLongestStepSeconds);
  const double dx = t * velocityX;
  const double dy = t * velocityY;
  // The exponent counts 1/60 s frames, so two steps of one frame and one step of two both leave
  // 0.8464 of the velocity.
  const double decay = std::pow(kDecayPerFrame, t * 60);
  velocityX *= decay;
  velocityY *= decay;
  return RemoteScrollSample{dx, dy, RemoteScrollPhase::momentumChanged, 0, 0, dx, dy, 0};
}

ScrollMomentumLaunchPolicy::Velocity ScrollMomentumLaunchPolicy::launchVelocity(std::uint64_t sinceRecentMicros,
                                                                                Velocity release, Velocity recent) {
  if (finite(release)) {
    const double releaseSpeed = speed(release);
    if (releaseSpeed >= kLaunchSpeed) return release;
    // A release at 50 points per second ends here, even when the recent velocity was fast.
    if (releaseSpeed > kStillSpeed) return {0, 0};
  }
  if (sinceRecentMicros <= kRecentVelocityWindowMicros && finite(recent) && speed(recent) >= kLaunchSpeed) {
    return recent;
  }
  return {0, 0};
}

}  // namespace vesk::input
