/*
 * Turns one blocking attempt to open an X connection into an awaited answer, which a detached
 * thread hands back through a completion.
 */
#include "Vesk_Desktop_Host/app/DisplayAvailabilityProbe.h"

#include <functional>
#include <thread>

#include "core/runtime/Completion.h"
#include "platform/threads/ThreadName.h"
#include "platform/x11/X11Connection.h"

namespace vesk::host {

runtime::Task<std::optional<std::uint64_t>> probeDisplayAvailability(std::optional<std::string> displayName) {
  using Answer = std::optional<std::uint64_t>;
  // The reference reaches into the coroutine's frame; the thread takes its own copy, because the
  // frame may be gone before the open returns.
  std::function<void(runtime::Completion<Answer>)> starter = [&displayName](runtime::Completion<Answer> done) {
    // Detached: nothing waits for it, not even the process's exit.
    std::thread([done, displayName] {
      platform::threads::nameCurrentThread("vesk-display-probe");
      auto probe = platform::x11::X11Connection::open(displayName, "probe");
      // A connection that opened but is already lost counts as no answer.
      if (probe && !probe.value()->isLost()) {
        done(probe.value()->serial());
      } else {
        done(std::nullopt);
      }
    }).detach();
  };
  auto awaiter = runtime::awaitCompletion<Answer>(std::move(starter));
  const std::optional<Answer> answer = co_await awaiter;
  // A wait that ended without an answer also gives none.
  co_return answer ? *answer : std::nullopt;
}

}  // namespace vesk::host
