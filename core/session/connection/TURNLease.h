#pragma once

#include <chrono>
#include <cstdint>

namespace vesk::session {

// The validity of one set of relay (TURN) credentials: when they were issued and the lifetime
// the service granted. They are renewed after three quarters of the lifetime, but never later
// than 2700 s after issue.
struct TURNLease {
  std::chrono::system_clock::time_point issuedAt;
  double ttl = 0;  // seconds

  // When the credentials are due for renewal. A lifetime that is negative or not a number gives
  // no grace at all: such credentials are due at once.
  std::chrono::system_clock::time_point refreshAt() const;
  // True from `refreshAt` on (at the instant itself a refresh is due).
  bool needsRefresh(std::chrono::system_clock::time_point at) const;

  friend bool operator==(const TURNLease&, const TURNLease&) = default;
};

// When the session's periodic TURN credential refresh runs next.
struct TURNRefreshSchedule {
  TURNRefreshSchedule() = delete;

  // The wait, in seconds, after a successful refresh.
  static constexpr double kRefreshInterval = 2700;

  // The wait, in seconds, after the n-th consecutive failed refresh: 5, 15, 30, then 60 s for
  // every later failure; n of 1 or less waits 5 s.
  static double retryDelay(std::int64_t afterFailures);
};

}  // namespace vesk::session
