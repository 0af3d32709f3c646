#pragma once

namespace vesk::platform::thermal {

// How hard the machine is pushing against its thermal limits, from no pressure to throttling
// at its critical point.
enum class ThermalState { nominal, fair, serious, critical };

// Reads the machine's thermal state. Any thread.
class ThermalStateReader {
 public:
  virtual ~ThermalStateReader() = default;
  virtual ThermalState current() const = 0;
};

// A stand-in that reports what the test sets.
class FixedThermalStateReader final : public ThermalStateReader {
 public:
  explicit FixedThermalStateReader(ThermalState state = ThermalState::nominal) : state_(state) {}
  void set(ThermalState state) { state_ = state; }
  ThermalState current() const override { return state_; }

 private:
  ThermalState state_;
};

}  // namespace vesk::platform::thermal
