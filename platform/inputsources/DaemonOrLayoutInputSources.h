#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "core/runtime/ThreadAnnotations.h"
#include "platform/inputsources/InputSources.h"

namespace vesk::platform::inputsources {

// The input-method daemon's engines when one answers, the display's keyboard layouts until then.
// A daemon that was not running when the host started (both are often started at login, in no
// set order) is looked for again, at most once per `retryInterval`, on the next call after that;
// once found it is used from then on (it reconnects by itself when it restarts).
//
// Thread-safe: one lock serialises the calls.
class DaemonOrLayoutInputSources final : public InputSources {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Opens the daemon's sources; none when no daemon answers.
  using DaemonOpener = std::function<std::unique_ptr<InputSources>()>;
  // Told once, when the daemon is found after start.
  using Found = std::function<void()>;

  static constexpr std::chrono::seconds kRetryInterval{10};

  // `daemon` is what was found at start (none when nothing answered then).
  DaemonOrLayoutInputSources(std::unique_ptr<InputSources> daemon, std::unique_ptr<InputSources> layouts,
                             DaemonOpener openDaemon, Clock clock, Found found = {},
                             std::chrono::steady_clock::duration retryInterval = kRetryInterval);

  std::optional<InputSource> current() override;
  std::vector<InputSource> selectCapable() override;
  std::int32_t select(const std::string& id) override;

  // Whether the daemon's engines are the sources now.
  bool usesDaemon();

 private:
  InputSources& active() VESK_REQUIRES(mutex_);

  std::mutex mutex_;
  std::unique_ptr<InputSources> daemon_ VESK_GUARDED_BY(mutex_);
  const std::unique_ptr<InputSources> layouts_;
  const DaemonOpener openDaemon_;
  const Clock clock_;
  const Found found_;
  const std::chrono::steady_clock::duration retryInterval_;
  std::chrono::steady_clock::time_point lastLook_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::platform::inputsources
