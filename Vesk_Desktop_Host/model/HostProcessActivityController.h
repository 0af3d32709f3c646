#pragma once

#include <optional>
#include <string_view>

#include "core/runtime/Logger.h"
#include "core/session/policies/HostProcessActivityPolicy.h"
#include "platform/system/ProcessActivityClient.h"

namespace vesk::host {

// Declares to the system what the host is doing: a standby activity that keeps the system from
// idle sleep while the user wants the computer to stay reachable, and one activity for the host's
// class, waiting for a tablet or serving a session. A class change ends the old activity before
// the new one begins; once termination has begun nothing is begun again.
//
// Thread: the main thread. The client is borrowed and outlives the controller.
class HostProcessActivityController {
 public:
  using Token = platform::system::ProcessActivityToken;
  using Activity = session::HostProcessActivity;

  static constexpr std::uint64_t kStandbyOptions = 0x100000;
  static constexpr std::uint64_t kWaitingOptions = 0xEFFFFF;
  static constexpr std::uint64_t kActiveSessionOptions = 0x10000FFFFFF;
  static constexpr std::string_view kStandbyReason = "Keep this computer available for authorized remote connections";
  static constexpr std::string_view kWaitingReason = "Vesk Desktop Host is waiting for an iPad connection";
  static constexpr std::string_view kActiveSessionReason = "Vesk Desktop Host is serving an active iPad session";

  explicit HostProcessActivityController(platform::system::ProcessActivityClient& activities);
  HostProcessActivityController(const HostProcessActivityController&) = delete;
  HostProcessActivityController& operator=(const HostProcessActivityController&) = delete;

  void updateActivities(bool keepsMacAwake, bool isPaired, bool sessionsEnabled, bool hasActiveSession);
  // Shutdown has begun: the standby activity ends now, the class's activity stays until
  // `endAllActivities`, and updates do nothing from here on.
  void prepareForTermination();
  void endAllActivities();

  Activity activityClass() const { return activityClass_; }
  bool isTerminating() const { return isTerminating_; }
  bool holdsStandby() const { return standbyActivity_.has_value(); }
  bool holdsSessionActivity() const { return sessionActivity_.has_value(); }

 private:
  platform::system::ProcessActivityClient& activities_;
  runtime::Logger logger_{"Presence"};
  std::optional<Token> standbyActivity_;
  std::optional<Token> sessionActivity_;
  Activity activityClass_ = Activity::inactive;
  bool isTerminating_ = false;
};

}  // namespace vesk::host
