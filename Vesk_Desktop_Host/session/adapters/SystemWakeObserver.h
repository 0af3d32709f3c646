#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/session/SessionWakeObserver.h"
#include "platform/system/SystemEventSource.h"

namespace vesk::host {

// The session's wake observer over the machine's system events (systemd-logind in the product):
// the computer resuming from sleep and the user's session becoming the active one again are
// passed on by their names. The screens waking from idle (the X screen saver ending) is not:
// blanking leaves the X server drawing, so the capture never stopped, and a session holds the
// screen saver off anyway.
//
// The source is started at the first session and kept running from then on, so that its bus
// calls are made once; between sessions its events are dropped. A source that does not exist on
// this machine is not asked again (every start answers its reason); one that failed otherwise is
// tried again at the next start. Main thread.
class SystemWakeObserver final : public SessionWakeObserver {
 public:
  explicit SystemWakeObserver(std::unique_ptr<platform::system::SystemEventSource> source);
  ~SystemWakeObserver() override;
  SystemWakeObserver(const SystemWakeObserver&) = delete;
  SystemWakeObserver& operator=(const SystemWakeObserver&) = delete;

  runtime::Result<void, std::string> start(Handler onWake) override;
  void stop() override;

 private:
  std::unique_ptr<platform::system::SystemEventSource> source_;
  Handler onWake_;
  bool sourceRunning_ = false;
  std::optional<std::string> unavailable_;
};

}  // namespace vesk::host
