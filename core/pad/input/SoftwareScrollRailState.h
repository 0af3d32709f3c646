#pragma once

#include <cstdint>
#include <optional>

#include "core/input/RemoteScrollSample.h"

namespace vesk::input {

// Turns presses on the on-screen scroll rail into a stream of vertical scroll samples: an arrow
// held down scrolls 48 points at once and, after 0.35 s, continuously at 360 points per second
// rising to 720 over the next second; a joystick deflected beyond a small dead zone scrolls at a
// speed that grows with the square of the deflection. Negative deflection points up; positive
// deltas scroll up. A plain value; the caller supplies time and touches.
class SoftwareScrollRailState {
 public:
  enum class Direction { up, down };

  // What the user is pressing: an arrow button, or the joystick.
  struct Interaction {
    enum class Kind { arrow, joystick };
    Kind kind = Kind::joystick;
    Direction direction = Direction::up;  // arrows only

    static Interaction arrow(Direction direction) { return {Kind::arrow, direction}; }
    static Interaction joystick() { return {Kind::joystick, Direction::up}; }

    friend bool operator==(const Interaction& a, const Interaction& b) {
      return a.kind == b.kind && (a.kind == Kind::joystick || a.direction == b.direction);
    }
  };

  static constexpr double kArrowFirstStepPoints = 48;
  static constexpr double kArrowHoldDelaySeconds = 0.35;
  static constexpr double kArrowSpeedPointsPerSecond = 360;
  static constexpr double kJoystickDeadZone = 0.08;
  static constexpr double kJoystickMaximumSpeedPointsPerSecond = 900;
  static constexpr double kLongestStepSeconds = 1.0 / 30.0;

  SoftwareScrollRailState() = default;

  bool isActive() const { return interaction_.has_value(); }
  // The arrow's direction, or the joystick's outside the dead zone; none when idle.
  std::optional<Direction> activeDirection() const;

  // Starts gesture `gestureID` (not 0) and returns its `began` sample; none while a gesture runs.
  std::optional<RemoteScrollSample> begin(std::uint64_t gestureID, Interaction interaction,
                                          std::uint64_t detectedAtMicros);
  // The joystick's position in −1...1 (a non-finite value counts as 0); ignored for arrows.
  void setDeflection(double value);
  // Scrolls for `elapsedSeconds` (at most 1/30 s counts); none when idle or nothing scrolled.
  std::optional<RemoteScrollSample> advance(double elapsedSeconds, std::uint64_t detectedAtMicros);
  // Ends the gesture with an `ended` (or `cancelled`) sample; none when idle.
  std::optional<RemoteScrollSample> end(bool cancelled, std::uint64_t detectedAtMicros);

  double deflection() const { return deflection_; }
  std::uint64_t gestureID() const { return gestureID_; }
  std::uint64_t sampleID() const { return sampleID_; }
  double cumulativeY() const { return cumulativeY_; }
  double heldSeconds() const { return heldSeconds_; }

 private:
  RemoteScrollSample sample(double deltaY, RemoteScrollPhase phase, std::uint64_t detectedAtMicros) const;

  double deflection_ = 0;
  std::optional<Interaction> interaction_;
  std::uint64_t gestureID_ = 0;
  std::uint64_t sampleID_ = 0;
  double cumulativeY_ = 0;
  double heldSeconds_ = 0;
};

}  // namespace vesk::input
