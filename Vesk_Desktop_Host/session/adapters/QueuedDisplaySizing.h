#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "Vesk_Desktop_Host/session/SessionDisplaySizing.h"
#include "Vesk_Desktop_Host/session/adapters/LeasedDisplaySizing.h"
#include "core/runtime/Executor.h"

namespace vesk::host {

// Display sizing as the session uses it, with every call of the leased sizing (each one waits
// for the display server) run on `queue`, one at a time in the order asked, never on the main
// thread. A call answers within `budget` on `timers`' clock: one the server has not answered by
// then is given up (`failed`, `restoreFailed`, no mode) while it goes on, and the calls after it
// wait behind it on the queue. The leased sizing is destroyed on the queue too, where it gives
// back a lease still held.
class QueuedDisplaySizing final : public SessionDisplaySizing {
 public:
  static constexpr std::chrono::milliseconds kDefaultBudget{3000};

  // `queue` and `timers` are borrowed and outlive this object; `queue` runs every job it was
  // given before it ends.
  QueuedDisplaySizing(std::shared_ptr<LeasedDisplaySizing> sizing, runtime::Executor& queue, runtime::Executor& timers,
                      std::chrono::milliseconds budget = kDefaultBudget);
  ~QueuedDisplaySizing() override;
  QueuedDisplaySizing(const QueuedDisplaySizing&) = delete;
  QueuedDisplaySizing& operator=(const QueuedDisplaySizing&) = delete;

  // Gives back, on the queue, the mode of a lease an earlier run left behind, before any call.
  void restoreRecorded();

  runtime::Task<DisplaySizingStatus> apply(std::uint32_t display, bool enabled, std::int64_t viewportWidth,
                                           std::int64_t viewportHeight, bool preferAspect) override;
  runtime::Task<DisplaySizingStatus> restore() override;
  runtime::Task<std::optional<std::uint32_t>> currentModeID(std::uint32_t display) override;

 private:
  template <class T>
  runtime::Task<T> onQueue(std::function<T(LeasedDisplaySizing&)> call, T givenUp);

  std::shared_ptr<LeasedDisplaySizing> sizing_;
  runtime::Executor& queue_;
  runtime::Executor& timers_;
  const std::chrono::milliseconds budget_;
};

}  // namespace vesk::host
