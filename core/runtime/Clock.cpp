/*
 * Reads two system clocks through one helper that joins seconds and nanoseconds into whole
 * microseconds.
 */
#include "core/runtime/Clock.h"

#include <time.h>

namespace vesk::runtime {
namespace {
Micros readClock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  // The remainder is cut, not rounded: 2 s and 1,999 ns give 2,000,001.
  return static_cast<Micros>(ts.tv_sec) * 1'000'000u + static_cast<Micros>(ts.tv_nsec) / 1'000u;
}
}  // namespace

Micros UptimeClock::nowMicros() const { return readClock(CLOCK_MONOTONIC); }
const UptimeClock& UptimeClock::shared() {
  static const UptimeClock clock;
  return clock;
}

Micros ContinuousClock::nowMicros() const { return readClock(CLOCK_BOOTTIME); }
const ContinuousClock& ContinuousClock::shared() {
  static const ContinuousClock clock;
  return clock;
}

}  // namespace vesk::runtime
