/*
 * Reads the shareable content once for a display and, if it lists none, declares user activity and
 * reads it again at fixed pauses until a display appears, the polls are used up, or the caller
 * loses interest. The first reading and the later polls go through the same coroutine, so both
 * choose a display by the same rule. A successful result holding an empty optional means that no
 * display turned up, while a failure means cancellation or an unreadable list. The assertion has
 * no owning object here, so each way out after the declaration has to release it by hand.
 */
#include "Vesk_Desktop_Host/capture/HostCaptureDisplayRecovery.h"

#include <chrono>
#include <stop_token>

#include "core/runtime/Logger.h"
#include "core/runtime/Sleep.h"

namespace vesk::host {
namespace {

using platform::capture::CaptureDisplay;
using platform::capture::CaptureError;
using platform::capture::ShareableContent;

const runtime::Logger& recoveryLogger() {
  static const runtime::Logger logger("display-recovery");
  return logger;
}

constexpr auto kPollInterval = std::chrono::milliseconds(500);

}  // namespace

// Every co_await below waits on a named awaiter or task: temporaries inside a co_await expression
// are not destroyed reliably by the compiler we build with.

runtime::Task<runtime::Result<std::optional<CaptureDisplay>, CaptureError>>
HostCaptureDisplayRecovery::findMainCaptureDisplay() {
  using Outcome = runtime::Result<ShareableContent, CaptureError>;
  // `done` is captured by value in the inner callback, so it stays valid after this starter has
  // returned.
  std::function<void(runtime::Completion<Outcome>)> starter = [this](runtime::Completion<Outcome> done) {
    capture_.getShareableContent([done](Outcome content) { done(std::move(content)); });
  };
  auto awaiter = runtime::awaitCompletion<Outcome>(std::move(starter));
  std::optional<Outcome> content = co_await awaiter;
  // An empty optional means the wait ended without an outcome, which callers see as a `cancelled`
  // capture error.
  if (!content) co_return runtime::fail(CaptureError::make(platform::capture::CaptureErrorCode::cancelled));
  // No window-system connection is no display yet: a server between two runs is waited for
  // as a display that sleeps is.
  if (!content->ok() && content->error() == CaptureError::make(platform::capture::CaptureErrorCode::displayUnavailable)) {
    co_return std::optional<CaptureDisplay>();
  }
  if (!content->ok()) co_return runtime::fail(content->error());
  const std::vector<CaptureDisplay>& displays = content->value().displays;
  const std::optional<platform::capture::CaptureDisplayID> main = capture_.mainDisplayID();
  // With displays 3 and 7 listed, a main display of 7 gives 7; a main display of 9, or none, falls
  // through to the front entry, 3.
  for (const CaptureDisplay& display : displays) {
    if (main && display.displayID == *main) co_return std::optional<CaptureDisplay>(display);
  }
  if (displays.empty()) co_return std::optional<CaptureDisplay>();
  co_return std::optional<CaptureDisplay>(displays.front());
}

runtime::Task<std::optional<std::uint32_t>> HostCaptureDisplayRecovery::declareCaptureStartupActivity() {
  auto declaring = wake_.declareUserActivity(kAssertionName);
  const platform::display::DisplayWakeDeclaration declaration = co_await declaring;
  recoveryLogger().info("capture_display_recovery_requested result=%d", declaration.resultCode);
  // Without an ID there is nothing to release later; the caller still polls.
  if (declaration.resultCode != 0) co_return std::nullopt;
  co_return declaration.assertionID;
}

runtime::Task<runtime::Result<std::optional<CaptureDisplay>, CaptureDisplayRecoveryFailure>>
HostCaptureDisplayRecovery::recoverCaptureDisplay(std::function<bool()> isCurrent) {
  using Failure = CaptureDisplayRecoveryFailure;
  const std::stop_token stop = co_await runtime::currentStopToken();
  // An empty `isCurrent` counts as current. The answer can change while the task is suspended, so
  // it is asked again after the waits.
  const auto stillWanted = [&] { return !stop.stop_requested() && (!isCurrent || isCurrent()); };
  const Failure cancelled{Failure::Kind::cancelled, std::nullopt};

  if (!stillWanted()) co_return runtime::fail(cancelled);
  auto firstPoll = findMainCaptureDisplay();
  auto first = co_await firstPoll;
  if (!first.ok()) co_return runtime::fail(Failure{Failure::Kind::content, first.error()});
  if (!stillWanted()) co_return runtime::fail(cancelled);
  if (first.value()) co_return first.value();

  auto declaring = declareCaptureStartupActivity();
  const std::optional<std::uint32_t> assertion = co_await declaring;
  const auto release = [&] {
    if (assertion) wake_.release(*assertion);
  };
  std::optional<CaptureDisplay> found;
  // `poll` counts from 0, so the loop ends when poll 7 finds nothing (7 + 1 = 8): eight sleeps of
  // 500 ms, plus the time the readings take.
  for (int poll = 0;; ++poll) {
    // In the first round this catches a cancellation that came while the declaration was awaited.
    if (!stillWanted()) {
      release();
      co_return runtime::fail(cancelled);
    }
    auto sleeping = runtime::sleepFor(executor_, kPollInterval);
    const runtime::SleepOutcome slept = co_await sleeping;
    if (slept == runtime::SleepOutcome::cancelled || !stillWanted()) {
      release();
      co_return runtime::fail(cancelled);
    }
    auto polling = findMainCaptureDisplay();
    auto polled = co_await polling;
    // A reading error ends the wait at once, whereas an empty list leads to the next poll.
    if (!polled.ok()) {
      release();
      co_return runtime::fail(Failure{Failure::Kind::content, polled.error()});
    }
    if (!stillWanted()) {  // a display found now is discarded
      release();
      co_return runtime::fail(cancelled);
    }
    found = polled.value();
    if (found || poll + 1 == kMaximumPollsAfterFirst) break;
  }
  // `found` may still be empty here; that is returned as a success, not as a failure.
  if (assertion) {
    recoveryLogger().info("capture_display_recovery_finished available=%{bool}d", found.has_value());
    wake_.release(*assertion);
  }
  co_return found;
}

}  // namespace vesk::host
