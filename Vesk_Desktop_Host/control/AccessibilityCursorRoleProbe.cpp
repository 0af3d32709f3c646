/*
 * Turns a pointer position into a role name by asking a blocking reader on a worker queue while a
 * timer on the main executor bounds the wait. `role` rounds the point, claims the shared busy
 * flag, posts the job and suspends until the job or the timer completes it, then maps the object
 * found through `roleName`. The job holds shared pointers to the reader and the flag rather than
 * the probe itself.
 */
#include "Vesk_Desktop_Host/control/AccessibilityCursorRoleProbe.h"

#include <cmath>
#include <limits>

#include "core/runtime/Completion.h"

namespace vesk::host {

namespace role = platform::accessibility::atspiRole;

AccessibilityCursorRoleProbe::AccessibilityCursorRoleProbe(
    runtime::Executor& main, std::unique_ptr<platform::accessibility::AccessibleRoleReader> reader,
    std::unique_ptr<runtime::SerialQueue> worker)
    : main_(main), reader_(std::move(reader)), worker_(std::move(worker)) {}

AccessibilityCursorRoleProbe::~AccessibilityCursorRoleProbe() = default;

std::string AccessibilityCursorRoleProbe::roleName(const platform::accessibility::AccessibleObject& object) {
  switch (object.role) {
    case role::entry:
    case role::passwordText:
      return "AXTextField";
    case role::text:
      // A toolkit may call every text field a text; only its state tells one line from many.
      return object.has(platform::accessibility::atspiState::singleLine) ? "AXTextField" : "AXTextArea";
    case role::documentText:
    case role::terminal:
      return "AXTextArea";
    case role::link:
      return "AXLink";
    default:
      return "AXUnknown";
  }
}

namespace {

// A coordinate as whole pixels; none for a value that is not a finite screen coordinate.
std::optional<int> pixel(double value) {
  // NaN needs its own test because comparing it with 1e6 is false; the bound keeps the cast within
  // the range of int. Floor sends -0.5 to pixel -1, where a plain cast would give 0.
  if (!std::isfinite(value) || std::fabs(value) > 1e6) return std::nullopt;
  return static_cast<int>(std::floor(value));
}

}  // namespace

runtime::Task<std::optional<std::string>> AccessibilityCursorRoleProbe::role(platform::cursor::PointerLocation point) {
  const std::optional<int> x = pixel(point.x);
  const std::optional<int> y = pixel(point.y);
  if (!x || !y) co_return std::nullopt;
  if (busy_->exchange(true)) co_return std::nullopt;
  runtime::TimerId guard = 0;
  using Answer = std::optional<platform::accessibility::AccessibleObject>;
  const std::optional<Answer> answer = co_await runtime::awaitCompletion<Answer>(
      [&](runtime::Completion<Answer> done) {
        worker_->post([reader = reader_, busy = busy_, x = *x, y = *y, done] {
          Answer found = reader->objectAt(x, y, kBudget);
          // Cleared here and not at the timeout, so requests are refused until the reader really
          // returns; clearing before `done` lets the resumed caller ask again at once.
          busy->store(false);
          done(std::move(found));
        });
        guard = main_.postAfter(kBudget + kGrace, [done] { done(std::nullopt); });
      });
  main_.cancel(guard);
  if (!answer || !*answer) co_return std::nullopt;
  co_return roleName(**answer);
}

}  // namespace vesk::host
