#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vesk::session {

// Follows a guided connection check, in which the user confirms in turn that the remote display
// is visible, that a click arrives and that scrolling works. A step is accepted only in order,
// while connected and before the deadline; the check passes with all three steps confirmed
// while still connected and before the deadline.
class ConnectionCheckProgress {
 public:
  enum class Step : int { display = 0, click = 1, scroll = 2 };
  static constexpr std::array<Step, 3> kAllSteps = {Step::display, Step::click, Step::scroll};
  // The step with raw value `raw`; none for any other number.
  static std::optional<Step> stepFromRawValue(int raw);

  ConnectionCheckProgress() = default;

  // Times share one unit. Refused (false, nothing changes) when disconnected, at or past the
  // deadline, already complete, or out of order (repeating or skipping a step).
  bool confirm(Step step, bool isConnected, std::int64_t now, std::int64_t deadline);
  bool isComplete() const { return confirmedCount_ == 3; }
  bool isPassed(bool isConnected, std::int64_t now, std::int64_t deadline) const;

  std::int64_t confirmedCount() const { return confirmedCount_; }

  friend bool operator==(const ConnectionCheckProgress&, const ConnectionCheckProgress&) = default;

 private:
  std::int64_t confirmedCount_ = 0;
};

}  // namespace vesk::session
