#include "core/session/connection/TURNLease.h"

#include <array>
#include <cstdint>

namespace vesk::session {
namespace {

constexpr double kLongestGraceSeconds = 2700;

}  // namespace

std::chrono::system_clock::time_point TURNLease::refreshAt() const {
  double grace = 0.75 * ttl;
  if (grace > kLongestGraceSeconds) grace = kLongestGraceSeconds;
  // Written so that NaN also lands here: a converted NaN would be undefined behaviour.
  if (!(grace >= 0)) grace = 0;
  const auto offset = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(grace));
  return issuedAt + offset;
}

bool TURNLease::needsRefresh(std::chrono::system_clock::time_point at) const { return at >= refreshAt(); }

double TURNRefreshSchedule::retryDelay(std::int64_t afterFailures) {
  static constexpr std::array<double, 4> kDelays = {5, 15, 30, 60};
  // Clamp before subtracting so that the smallest count cannot overflow.
  if (afterFailures <= 1) return kDelays[0];
  if (afterFailures >= 4) return kDelays[3];
  return kDelays[static_cast<std::size_t>(afterFailures - 1)];
}

}  // namespace vesk::session
