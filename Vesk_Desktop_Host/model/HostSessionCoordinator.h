#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/model/HostInvitationTask.h"
#include "Vesk_Desktop_Host/model/HostSessionDriver.h"
#include "Vesk_Desktop_Host/model/TaskHandle.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"
#include "core/runtime/Uuid.h"
#include "core/session/authorities/SessionLifecycleAuthority.h"

namespace vesk::host {

// One session at a time for the model, from the presence invitation to the end of teardown:
// accepting the invitation (service configuration, guards, a new lifecycle generation), starting
// the session (display preparation beside the relay credentials, the signaling request, the
// driver's start), following the connection's states into the model's phase, and ending and
// tearing the session down whoever ends it. Presence is evaluated after each change, so it stops
// while a session runs and opens again after teardown.
//
// Every step after a wait checks that the start is still current (same lifecycle generation,
// same active session, not shutting down); a stale result is dropped without a word. Failures the
// user should see are written to `pairingError`.
//
// Thread: the main thread. Made with `make`; the model, executor, driver and invitation holder
// outlive it. Tasks and callbacks hold it weakly.
class HostSessionCoordinator : public std::enable_shared_from_this<HostSessionCoordinator> {
 public:
  using Token = session::SessionLifecycleAuthority::Token;

  static constexpr std::string_view kStartFailedText =
      "iPadからの接続を開始できませんでした。Connection Doctorを確認してください。";
  static constexpr std::string_view kDisplayUnavailableText =
      "このコンピュータの画面を準備できませんでした。画面を点灯してから、もう一度接続してください。外部モニターを使用している場合は接続と電源を確認してください。";
  static constexpr std::chrono::seconds kConnectionCheckLimit{300};
  static constexpr double kTURNTimeoutSeconds = 15;

  // `unixNow`: wall-clock seconds since 1970 with fractions.
  static std::shared_ptr<HostSessionCoordinator> make(HostAppModel& model, runtime::Executor& executor,
                                                      HostSessionDriver& driver, HostInvitationTask& invitations,
                                                      std::function<double()> unixNow);
  ~HostSessionCoordinator();
  HostSessionCoordinator(const HostSessionCoordinator&) = delete;
  HostSessionCoordinator& operator=(const HostSessionCoordinator&) = delete;

  // Takes over the model's session ends (`HostAppModel::endSession`).
  void install();

  // The invitation operation handed to the invitation holder.
  runtime::Task<void> acceptInvitation(runtime::Uuid sessionID, std::optional<std::string> ipadDeviceID,
                                       std::optional<std::string> purpose, std::optional<std::int64_t> expiresAt);
  bool isCurrentSession(Token token, const runtime::Uuid& sessionID) const;
  void scheduleConnectionCheckDeadline(runtime::Uuid sessionID, Token token, std::optional<std::int64_t> expiresAt);

  void handleSessionState(HostConnectionState state, Token token, const runtime::Uuid& sessionID,
                          const std::optional<std::string>& ipadDeviceID);
  void handleCompatibilityIssue(wire::VeskPeerReleaseDecision decision, Token token, const runtime::Uuid& sessionID);
  // The user's disconnect: ends the active session, telling the tablet first.
  void endConnection();
  void endSession(runtime::Uuid sessionID, Token token, bool userInitiated);

  // "iPad（" + the first six characters (code points) of `ipadDeviceID` + "）", or "iPad".
  static std::string connectedDeviceName(const std::optional<std::string>& ipadDeviceID);

  // Called when the model's state may change what the process activities should be.
  std::function<void()> refreshProcessActivities;
  TaskHandle connectionCheckDeadlineTask;
  // The readiness run started when a session that cancelled one has been torn down.
  TaskHandle readinessAfterSessionTask;

 private:
  HostSessionCoordinator(HostAppModel& model, runtime::Executor& executor, HostSessionDriver& driver,
                         HostInvitationTask& invitations, std::function<double()> unixNow);

  static runtime::Task<void> accept(std::weak_ptr<HostSessionCoordinator> weak, runtime::Uuid sessionID,
                                    std::optional<std::string> ipadDeviceID, std::optional<std::string> purpose,
                                    std::optional<std::int64_t> expiresAt);
  static runtime::Task<void> startHostSession(std::weak_ptr<HostSessionCoordinator> weak, runtime::Uuid sessionID,
                                              std::optional<std::string> ipadDeviceID, Token token,
                                              DeviceIdentity::Shared identity);
  static runtime::Task<void> startFailure(std::weak_ptr<HostSessionCoordinator> weak, runtime::Uuid sessionID,
                                          Token token, HostSessionFailure failure);
  static runtime::Task<void> endAndWait(std::weak_ptr<HostSessionCoordinator> weak, runtime::Uuid sessionID,
                                        Token token);
  static runtime::Task<void> runDeadline(std::weak_ptr<HostSessionCoordinator> weak, runtime::Uuid sessionID,
                                         Token token, std::chrono::microseconds delay);
  static runtime::Task<void> runSessionTeardown(std::weak_ptr<HostSessionCoordinator> weak, runtime::Uuid sessionID,
                                                bool userInitiated, Token stopToken);
  void finishSessionTeardown(const runtime::Uuid& sessionID, Token stopToken);

  HostAppModel& model_;
  runtime::Executor& executor_;
  HostSessionDriver& driver_;
  HostInvitationTask& invitations_;
  std::function<double()> unixNow_;
  // The session being served cancelled a readiness run when it was accepted.
  bool readinessCancelled_ = false;
};

}  // namespace vesk::host
