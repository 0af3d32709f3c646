#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace vesk::media {

// Whether a frame whose presentation failed may be presented again: at most once per frame,
// only while it is fresh (at most 0.25 s old), and only while the caller's two conditions hold
// and its two identities (the value recorded with the frame, and the current one) still match.
class VideoDrawableRetryPolicy {
 public:
  using Identity = std::pair<std::uint64_t, std::uint64_t>;

  static constexpr double kMaximumAgeSeconds = 0.25;

  VideoDrawableRetryPolicy() = default;

  // True at most once per frame (`timestamp`, `arrivalSeconds`); a refusal changes nothing.
  bool shouldRetry(bool firstCondition, bool secondCondition, Identity firstIdentity, Identity secondIdentity,
                   std::int64_t timestamp, double arrivalSeconds, double nowSeconds);

  std::optional<std::int64_t> lastRetriedTimestamp() const { return lastRetriedTimestamp_; }
  std::optional<double> lastRetriedArrival() const { return lastRetriedArrival_; }

 private:
  std::optional<std::int64_t> lastRetriedTimestamp_;
  std::optional<double> lastRetriedArrival_;
};

}  // namespace vesk::media
