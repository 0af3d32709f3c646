/*
 * Runs one scroll gesture at a time as a small state machine: begin opens it, repeated advance
 * calls turn elapsed time into scroll deltas, and end closes it. The gesture ID, sample counter
 * and running total are members that go into each sample, so they are updated before the sample is
 * built. Calls that produce no sample leave the counter alone, which keeps sample IDs consecutive
 * within a gesture.
 */
#include "core/pad/input/SoftwareScrollRailState.h"

#include <algorithm>
#include <cmath>

namespace vesk::input {

std::optional<SoftwareScrollRailState::Direction> SoftwareScrollRailState::activeDirection() const {
  if (!interaction_) return std::nullopt;
  if (interaction_->kind == Interaction::Kind::arrow) return interaction_->direction;
  if (deflection_ < -kJoystickDeadZone) return Direction::up;
  if (deflection_ > kJoystickDeadZone) return Direction::down;
  return std::nullopt;
}

RemoteScrollSample SoftwareScrollRailState::sample(double deltaY, RemoteScrollPhase phase,
                                                   std::uint64_t detectedAtMicros) const {
  return RemoteScrollSample{0, deltaY, phase, gestureID_, sampleID_, 0, cumulativeY_, detectedAtMicros};
}

std::optional<RemoteScrollSample> SoftwareScrollRailState::begin(std::uint64_t gestureID, Interaction interaction,
                                                                 std::uint64_t detectedAtMicros) {
  // Refusing a second begin protects the running gesture's ID and totals from being overwritten.
  if (interaction_ || gestureID == 0) return std::nullopt;
  double step = 0;
  if (interaction.kind == Interaction::Kind::arrow) {
    // The first step is sent at once, so a tap shorter than the hold delay still scrolls. A
    // joystick begins with a delta of 0.
    step = interaction.direction == Direction::up ? kArrowFirstStepPoints : -kArrowFirstStepPoints;
  }
  interaction_ = interaction;
  deflection_ = 0;
  heldSeconds_ = 0;
  gestureID_ = gestureID;
  sampleID_ = 1;
  cumulativeY_ = step;
  return sample(step, RemoteScrollPhase::began, detectedAtMicros);
}

void SoftwareScrollRailState::setDeflection(double value) {
  if (!interaction_ || interaction_->kind != Interaction::Kind::joystick) return;
  deflection_ = std::isfinite(value) ? std::clamp(value, -1.0, 1.0) : 0;
}

std::optional<RemoteScrollSample> SoftwareScrollRailState::advance(double elapsedSeconds,
                                                                   std::uint64_t detectedAtMicros) {
  if (!interaction_ || !std::isfinite(elapsedSeconds) || elapsedSeconds <= 0) return std::nullopt;
  // A late tick counts as 1/30 s at most, so a stall does not cause a jump.
  const double dt = std::min(elapsedSeconds, kLongestStepSeconds);
  double delta = 0;
  if (interaction_->kind == Interaction::Kind::arrow) {
    const double previous = heldSeconds_;
    const double now = previous + dt;
    // Held time grows even during the delay, when no sample is returned; otherwise the delay would
    // not run out.
    heldSeconds_ = now;
    // Only the part of this step after the hold delay scrolls.
    double activeSeconds = 0;
    if (previous >= kArrowHoldDelaySeconds) {
      activeSeconds = now - previous;
    } else if (now >= kArrowHoldDelaySeconds) {
      // The step that crosses the delay counts only in part: from 0.34 s, a step of 1/30 s ends at
      // about 0.373 s, so about 0.023 s scroll at 368 points per second, or 8.6 points.
      activeSeconds = now - kArrowHoldDelaySeconds;
    }
    const double ramp = now > kArrowHoldDelaySeconds ? std::min(now - kArrowHoldDelaySeconds, 1.0) : 0;
    const double speed = kArrowSpeedPointsPerSecond * (1 + ramp);
    delta = activeSeconds * speed * (interaction_->direction == Direction::up ? 1 : -1);
  } else {
    const double magnitude = std::abs(deflection_);
    if (magnitude <= kJoystickDeadZone) return std::nullopt;
    // Rescales the travel beyond the dead zone to 0...1, so speed starts from zero at its edge. A
    // deflection of 0.54 gives k = 0.5 and 225 points per second.
    const double k = (magnitude - kJoystickDeadZone) / (1 - kJoystickDeadZone);
    const double speed = kJoystickMaximumSpeedPointsPerSecond * k * k;
    delta = dt * speed * (deflection_ < 0 ? 1 : -1);
  }
  if (delta == 0) return std::nullopt;
  ++sampleID_;
  cumulativeY_ += delta;
  return sample(delta, RemoteScrollPhase::changed, detectedAtMicros);
}

std::optional<RemoteScrollSample> SoftwareScrollRailState::end(bool cancelled, std::uint64_t detectedAtMicros) {
  if (!interaction_) return std::nullopt;
  // Only the interaction and deflection are cleared here. The gesture ID and total stay, because
  // the closing sample below carries them, until the next begin replaces them.
  interaction_.reset();
  deflection_ = 0;
  ++sampleID_;
  return sample(0, cancelled ? RemoteScrollPhase::cancelled : RemoteScrollPhase::ended, detectedAtMicros);
}

}  // namespace vesk::input
