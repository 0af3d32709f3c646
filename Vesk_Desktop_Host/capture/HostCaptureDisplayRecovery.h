#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/runtime/Executor.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "platform/capture/ScreenCapture.h"
#include "platform/display/QueuedDisplayWakeAssertion.h"

namespace vesk::host {

// Why finding a display to capture ended without an answer: the wait was cancelled (the task was
// cancelled or the invitation stopped being current), or the display list could not be read.
struct CaptureDisplayRecoveryFailure {
  enum class Kind { cancelled, content };
  Kind kind = Kind::cancelled;
  std::optional<platform::capture::CaptureError> error;  // for `content`

  friend bool operator==(const CaptureDisplayRecoveryFailure&, const CaptureDisplayRecoveryFailure&) = default;
};

// Finds the display to capture before a session and, when there is none at first, declares user
// activity to wake the displays and polls for one every 0.5 s, at most 8 times more (about 4 s).
// An unreachable window system (`displayUnavailable`: the X server is gone or restarting) counts
// as no display yet. The assertion is held only while polling and released on every way out; it is
// declared and released off the main thread, the declaration awaited within its budget (one not
// answered in time counts as a failed one: the polls go on). Runs as main-thread tasks; `capture`, `wake` and `executor` outlive the object and its tasks, and the sleeps are
// measured on `executor`'s clock (the continuous clock on the main thread).
class HostCaptureDisplayRecovery {
 public:
  static constexpr const char* kAssertionName = "Vesk remote capture startup";
  static constexpr int kMaximumPollsAfterFirst = 8;

  HostCaptureDisplayRecovery(platform::capture::ScreenCapture& capture, platform::display::QueuedDisplayWakeAssertion& wake,
                             runtime::Executor& executor)
      : capture_(capture), wake_(wake), executor_(executor) {}

  // `isCurrent` is asked between steps; false ends the task with a cancellation.
  runtime::Task<runtime::Result<std::optional<platform::capture::CaptureDisplay>, CaptureDisplayRecoveryFailure>>
  recoverCaptureDisplay(std::function<bool()> isCurrent);

  // The main display when the content lists it, else the first display, else none.
  runtime::Task<runtime::Result<std::optional<platform::capture::CaptureDisplay>, platform::capture::CaptureError>>
  findMainCaptureDisplay();

  // Wakes the displays; the assertion to release, or none when the declaration failed or was not
  // answered within its budget (its result code logged).
  runtime::Task<std::optional<std::uint32_t>> declareCaptureStartupActivity();

 private:
  platform::capture::ScreenCapture& capture_;
  platform::display::QueuedDisplayWakeAssertion& wake_;
  runtime::Executor& executor_;
};

}  // namespace vesk::host
