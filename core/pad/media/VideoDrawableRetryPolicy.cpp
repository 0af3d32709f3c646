/*
 * Grants a repeat presentation only after a chain of refusals has been passed, and writes the
 * remembered frame just before returning true.
 */
#include "core/pad/media/VideoDrawableRetryPolicy.h"

#include <cmath>

namespace vesk::media {

bool VideoDrawableRetryPolicy::shouldRetry(bool firstCondition, bool secondCondition, Identity firstIdentity,
                                           Identity secondIdentity, std::int64_t timestamp, double arrivalSeconds,
                                           double nowSeconds) {
  if (!firstCondition || !secondCondition) return false;
  if (firstIdentity.first != firstIdentity.second || secondIdentity.first != secondIdentity.second) return false;
  // Comparisons with NaN are false, so it would slip past the age limits without the finite
  // checks. An arrival at 10.0 passes at 10.25 and fails at 10.5.
  if (!std::isfinite(arrivalSeconds) || !std::isfinite(nowSeconds) || arrivalSeconds > nowSeconds ||
      nowSeconds - arrivalSeconds > kMaximumAgeSeconds) {
    return false;
  }
  if (lastRetriedTimestamp_ == timestamp && lastRetriedArrival_ == arrivalSeconds) return false;
  lastRetriedTimestamp_ = timestamp;
  lastRetriedArrival_ = arrivalSeconds;
  return true;
}

}  // namespace vesk::media
