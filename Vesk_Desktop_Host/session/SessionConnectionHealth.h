#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/session/CaptureBridge.h"
#include "Vesk_Desktop_Host/session/SessionCloud.h"
#include "Vesk_Desktop_Host/session/SessionWakeObserver.h"
#include "Vesk_Desktop_Host/session/SignalingChannel.h"
#include "core/media/live/FusionSessionHealth.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Logger.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "core/runtime/Uuid.h"
#include "core/session/connection/ConnectionRecoveryController.h"
#include "core/session/connection/NetworkTransition.h"
#include "platform/http/HttpRequest.h"
#include "platform/webrtc/PeerConnection.h"
#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::host {

// Keeps a session's connection and media alive: follows the peer connection's states, runs the
// recovery the controller asks for (TURN refresh, ICE restart, signaling reconnection, giving
// up), the 20 s recovery deadline and the connection time-out, the periodic TURN refresh, the
// capture's restarts when media stalls and the capture check after a wake.
//
// The session owns it and wires it: the peer connection, the capture, the signaling exchange,
// statistics and the session's stop stay the session's and are reached through `Host`. Tasks it
// starts are its own; a replaced or ended one is handed to the host's `retireTask`, which lets it
// run to its end. Every task checks the stop guard, the session's operation generation and its
// cancellation after each wait, and ends without acting on a stopped or newer session.
//
// Thread: main thread only (the executor's).
class SessionConnectionHealth {
 public:
  // What the session gives its connection health. Main thread.
  class Host {
   public:
    // While a stop is in flight (and from a stop to the next start).
    virtual bool sessionStopping() const = 0;
    // Advanced by every start and stop: a task that finds it moved belongs to an ended session.
    virtual std::uint64_t sessionGeneration() const = 0;
    // Locks while the host, and with it this object, lives: for callbacks from outside.
    virtual std::weak_ptr<void> sessionLifetime() = 0;
    virtual const std::shared_ptr<platform::webrtc::PeerConnection>& sessionConnection() const = 0;
    virtual CaptureBridge* sessionCapture() const = 0;
    // Starts the capture again (the video stream's owner does it, in its turn).
    virtual runtime::Task<runtime::Result<void, ScreenCaptureFailure>> restartCapture() = 0;
    virtual std::shared_ptr<SessionCloud> sessionCloud() const = 0;
    virtual std::optional<runtime::Uuid> sessionID() const = 0;
    // Creates, signs and sends one offer.
    virtual runtime::Task<SignalingStep<void>> sendOffer() = 0;
    // Ends the signaling loop in use; `connectSignaling` opens the socket of `request` and runs a
    // new loop on it.
    virtual void endSignalingLoop() = 0;
    virtual void connectSignaling(platform::http::HttpRequest request) = 0;
    // Tells adaptive fusion the session's health.
    virtual void reportSessionHealth(media::FusionSessionHealth health) = 0;
    // A connection recovery starts (soak runs record it).
    virtual void connectionRecoveryRequested() = 0;
    virtual void startStatistics() = 0;
    virtual void stopStatistics() = 0;
    // Lets go of the keys and buttons the tablet holds down.
    virtual void releaseAllInputs() = 0;
    // Asks for a key frame now and gives the last picture again.
    virtual void sendKeyFrameNow() = 0;
    // Stops the session and reports it closed to its owner.
    virtual runtime::Task<void> closeSession() = 0;
    // Cancels `task` and lets it run to its end without acting; leaves `task` empty.
    virtual void retireTask(runtime::Task<void>& task) = 0;

   protected:
    ~Host() = default;
  };

  static constexpr std::chrono::microseconds kConnectionTimeout{20'000'000};
  static constexpr std::chrono::microseconds kRecoveryDeadline{20'000'000};
  static constexpr double kTURNRefreshSeconds = 2700;
  static constexpr std::chrono::microseconds kCaptureRestartSpacing{300'000};
  // How long after a wake the capture is checked, so that the display has come back first.
  static constexpr std::chrono::microseconds kWakeRecoveryDelay{250'000};

  // `wakeObserver` may be none: nothing is watched. Both `executor` and `host` outlive this.
  SessionConnectionHealth(runtime::Executor& executor, Host& host, std::shared_ptr<SessionWakeObserver> wakeObserver);
  ~SessionConnectionHealth();
  SessionConnectionHealth(const SessionConnectionHealth&) = delete;
  SessionConnectionHealth& operator=(const SessionConnectionHealth&) = delete;

  // A session starts: the previous one's deadline, recovery counters, TURN failures and cut are
  // forgotten.
  void beginSession();
  // The start opens its own signaling socket: any recovery of this session is newer than it.
  void noteFirstSignalingSocket();
  // Ends the session unless `connection` is connected `kConnectionTimeout` from now; replaces
  // the time-out armed before.
  void armConnectionTimeout(std::weak_ptr<platform::webrtc::PeerConnection> connection);
  // The teardown: the recovery, its deadline, the connection time-out and the TURN refresh end
  // without acting.
  void endRecovery();
  // The connection is gone: no cut is owed a key frame.
  void forgetConnection();
  // Destroys the tasks now, the host being destroyed: their frames refer to its members.
  void dropTasks();

  // The current peer connection's state and ICE state.
  void handleConnectionState(platform::webrtc::PeerConnectionState state);
  void reportICEConnectionHealth(platform::webrtc::IceConnectionState state);
  // Statistics show the connection working over `route`: the recovery counters start again.
  void noteRouteConnected(session::ConnectionRoute route);

  // Starts recovery for `transition` unless stopping.
  void requestConnectionRecovery(session::NetworkTransition transition);
  // Replaces the pending TURN refresh with one `seconds` from now.
  void scheduleTURNRefresh(double delaySeconds);
  // Restarts the capture, at most twice and 300 ms apart, then restarts ICE with a new offer.
  // Dropped, without a record, while stopping, without a capture or while a recovery runs.
  void requestMediaRecovery(std::string reason, std::optional<std::string> domain, std::int64_t code);
  // Cancels a running media recovery and waits for its end, so that the capture outlives it.
  runtime::Task<void> endCaptureRecovery();

  // The wake observation of a session: installed by start, removed by the teardown.
  void installWorkspaceRecoveryObservers();
  void removeWorkspaceRecoveryObservers();

 private:
  // Tests read the state through it.
  friend class SessionConnectionHealthInspection;

  void resumeVideoAfterCut();
  // `recoveryGeneration` orders the recoveries: a reconnection never replaces the socket that a
  // newer recovery opened.
  runtime::Task<void> performRecoveryActions(session::NetworkTransition transition, std::uint64_t recoveryGeneration);
  void reconnectSignaling(std::uint64_t recoveryGeneration);
  void armRecoveryDeadline();
  runtime::Task<void> runRecoveryDeadline();
  runtime::Task<void> runConnectionTimeout(std::weak_ptr<platform::webrtc::PeerConnection> connection);
  runtime::Task<void> runTURNRefresh(double delaySeconds);
  runtime::Task<bool> refreshTURNCredentials(bool restartICE);
  void noteTURNRefreshOutcome(bool refreshed);
  runtime::Task<void> runWakeRecovery(std::string reason, std::uint64_t generation);
  runtime::Task<void> runCaptureRecovery();
  bool captureRecoveryRunning() const { return captureRecoveryTask_.valid() && !captureRecoveryTask_.done(); }

  runtime::Executor& executor_;
  Host& host_;
  // The session's records keep their category.
  runtime::Logger logger_{"RetinaFlow"};
  session::ConnectionRecoveryController recovery_;
  runtime::Task<void> recoveryTask_;
  runtime::Task<void> recoveryDeadlineTask_;
  runtime::Task<void> connectionTimeoutTask_;
  // The one media recovery; it ends by itself, so a finished handle counts as none.
  runtime::Task<void> captureRecoveryTask_;
  runtime::Task<void> turnRefreshTask_;
  std::int64_t turnRefreshFailureCount_ = 0;
  // Relay-credential requests so far, and the one whose reply was installed last.
  std::uint64_t turnCredentialsAsked_ = 0;
  std::uint64_t turnCredentialsInstalled_ = 0;
  // Recovery requests so far; the one whose reconnection opened the signaling socket in use
  // (the count at the start for the start's own socket).
  std::uint64_t recoveryGeneration_ = 0;
  std::uint64_t signalingRecoveryGeneration_ = 0;
  // Whether this session's connection has been connected, and whether it has since been
  // disconnected or failed: media that comes back after such a cut starts with a key frame.
  // False at each start and stop.
  bool connectedOnce_ = false;
  bool connectionCut_ = false;
  std::shared_ptr<SessionWakeObserver> wakeObserver_;
  // The media check after the last wake; a newer wake replaces it.
  runtime::Task<void> wakeRecoveryTask_;
  runtime::ThreadChecker thread_;
};

}  // namespace vesk::host
