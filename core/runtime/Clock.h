#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vesk::runtime {

// Monotonic times and durations in unsigned microseconds, as carried in fields ending `Micros`.
using Micros = std::uint64_t;

inline constexpr Micros toMicros(std::chrono::microseconds d) {
  return d.count() < 0 ? 0 : static_cast<Micros>(d.count());
}

// `nowMicros + delay`, held at the largest time instead of wrapping: a delay of "forever" must
// not come out as a due time in the past.
inline constexpr Micros dueAfter(Micros nowMicros, std::chrono::microseconds delay) {
  const Micros d = toMicros(delay);
  return d > UINT64_MAX - nowMicros ? UINT64_MAX : nowMicros + d;
}

// A source of monotonic time. Rules take the time as an argument; objects that must read a
// clock receive one of these so that tests can substitute a fake.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Micros nowMicros() const = 0;
};

// Time since boot excluding suspension (CLOCK_MONOTONIC): stamps of `...Micros` fields.
class UptimeClock final : public Clock {
 public:
  Micros nowMicros() const override;
  static const UptimeClock& shared();
};

// Time since boot including suspension (CLOCK_BOOTTIME): the clock that sleeps are measured on,
// so that a wait of 60 s spanning a sleep of the machine ends on wake instead of 60 s later.
class ContinuousClock final : public Clock {
 public:
  Micros nowMicros() const override;
  static const ContinuousClock& shared();
};

// A clock that only moves when told to. Safe to read from several threads.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Micros start = 0) : now_(start) {}
  Micros nowMicros() const override { return now_.load(std::memory_order_acquire); }
  void set(Micros now) { now_.store(now, std::memory_order_release); }
  void advance(std::chrono::microseconds d) { now_.fetch_add(toMicros(d), std::memory_order_acq_rel); }

 private:
  std::atomic<Micros> now_;
};

}  // namespace vesk::runtime
