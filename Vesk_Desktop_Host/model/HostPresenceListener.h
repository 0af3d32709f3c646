#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/model/HostInvitationTask.h"
#include "Vesk_Desktop_Host/model/HostPresenceRecoveryObserver.h"
#include "Vesk_Desktop_Host/model/PresenceEvent.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"
#include "core/runtime/Uuid.h"
#include "core/session/authorities/PresenceListenerAuthority.h"
#include "core/session/signaling/WebSocketTask.h"

namespace vesk::host {

// Presence listening for the model: while the host is paired and idle it keeps one WebSocket
// open to "/v1/presence/ws", decodes the service's events and hands each session invitation to
// the invitation holder. Every evaluation of the model (`HostAppModel::evaluatePresence`) comes
// here once `install` has run; the re-arming observer's path reports and debounced re-arms too.
//
// Presence is wanted exactly while: not shutting down, paired, no authentication transition,
// sessions enabled, network path satisfied, phase ready (or checking while a listener is already
// open: a readiness run leaves presence as it found it), no active session and the session
// lifecycle idle. `PresenceListenerAuthority` turns that into start, re-arm, stop or nothing.
// A socket that fails is closed with 1001, logged once ("presence_retry") and evaluated again
// 2 s later; a stale or cancelled presence task ends without a record.
//
// Thread: the main thread (`executor`'s). Made with `make`; the model and the borrowed objects
// outlive it. Tasks and callbacks hold it weakly.
class HostPresenceListener : public std::enable_shared_from_this<HostPresenceListener> {
 public:
  using Trigger = session::PresenceListenerAuthority::Trigger;
  // The invitation operation (accepting and starting the session).
  using InvitationOperation = std::function<runtime::Task<void>(
      runtime::Uuid sessionID, std::optional<std::string> ipadDeviceID, std::optional<std::string> purpose,
      std::optional<std::int64_t> expiresAt)>;

  static constexpr std::string_view kPresencePath = "/v1/presence/ws";
  static constexpr std::string_view kConnectionCheckHeader = "X-Vesk-Connection-Check";
  static constexpr std::chrono::seconds kRetryDelay{2};
  static constexpr std::uint16_t kGoingAway = 1001;

  static std::shared_ptr<HostPresenceListener> make(HostAppModel& model, runtime::Executor& executor,
                                                    session::WebSocketSession& sockets,
                                                    std::shared_ptr<HostPresenceRecoveryObserver> recovery,
                                                    HostInvitationTask& invitations);
  ~HostPresenceListener();
  HostPresenceListener(const HostPresenceListener&) = delete;
  HostPresenceListener& operator=(const HostPresenceListener&) = delete;

  // Takes over the model's presence evaluations and starts the re-arming observer with the
  // path handler and the re-arm callback, both holding this weakly.
  void install();

  void evaluatePresence(Trigger trigger);
  void handlePresencePathChange(bool satisfied);
  // Cancels the presence task and closes the socket with 1001.
  void stopPresence();

  // Called first by every evaluation, so that the process activities follow the model.
  std::function<void()> refreshProcessActivities;
  // What an accepted invitation runs in the invitation holder; none drops invitations.
  InvitationOperation acceptInvitation;

  const std::shared_ptr<session::WebSocketTask>& presenceSocket() const { return presenceSocket_; }
  HostPresenceRecoveryObserver& recovery() { return *recovery_; }

 private:
  HostPresenceListener(HostAppModel& model, runtime::Executor& executor, session::WebSocketSession& sockets,
                       std::shared_ptr<HostPresenceRecoveryObserver> recovery, HostInvitationTask& invitations);

  bool shouldListen() const;
  // The phase is ready, or a readiness run is checking while a listener is open.
  bool phaseAllowsListening() const;
  bool isCurrent(session::PresenceListenerAuthority::Token token) const;
  void handleMessage(const session::WebSocketMessage& message);

  static runtime::Task<void> runPresenceLoop(std::weak_ptr<HostPresenceListener> weak,
                                             session::PresenceListenerAuthority::Token token);
  static runtime::Task<void> retry(std::weak_ptr<HostPresenceListener> weak,
                                   session::PresenceListenerAuthority::Token token, std::string domain,
                                   std::int64_t code);

  HostAppModel& model_;
  runtime::Executor& executor_;
  session::WebSocketSession& sockets_;
  std::shared_ptr<HostPresenceRecoveryObserver> recovery_;
  HostInvitationTask& invitations_;
  std::shared_ptr<session::WebSocketTask> presenceSocket_;
};

}  // namespace vesk::host
