#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Vesk_Desktop_Host/cloud/DeviceIdentity.h"
#include "Vesk_Desktop_Host/cloud/StoredTokens.h"
#include "Vesk_Desktop_Host/cloud/TokenVault.h"
#include "Vesk_Desktop_Host/cloud/VeskAPIClient.h"
#include "Vesk_Desktop_Host/model/CredentialFailure.h"
#include "Vesk_Desktop_Host/model/HostAppEnvironment.h"
#include "Vesk_Desktop_Host/model/HostAppPhase.h"
#include "Vesk_Desktop_Host/model/HostAppProperty.h"
#include "Vesk_Desktop_Host/model/HostBusyState.h"
#include "Vesk_Desktop_Host/model/ObservationRegistry.h"
#include "Vesk_Desktop_Host/model/Observed.h"
#include "Vesk_Desktop_Host/model/PermissionProbe.h"
#include "Vesk_Desktop_Host/model/TaskHandle.h"
#include "core/media/live/FusionFeatures.h"
#include "core/runtime/Completion.h"
#include "core/runtime/Logger.h"
#include "core/runtime/PreferencesStore.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "core/runtime/Uuid.h"
#include "core/session/readiness/DoctorFinding.h"
#include "core/session/authorities/PresenceListenerAuthority.h"
#include "core/session/authorities/SessionLifecycleAuthority.h"
#include "core/session/service/VeskServiceConfiguration.h"
#include "core/session/service/VeskUpdateAuthority.h"

namespace vesk::host {

// The one long-lived object behind the host: the state the user sees (phase, readiness
// findings, registration, update notice) and the state that drives the background work
// (credentials and their refresh, readiness runs, the configuration loop, the active session).
// It owns the collaborators that do the outside work: the cloud client, the token vault, the
// device identity and the permission probe.
//
// Observed properties notify through `observation()` (see `Observed`): an equal assignment
// does not notify, an in-place change always does. Views and the headless entry observe them;
// the model itself knows nothing of any user interface.
//
// Thread: the main thread. Every read and write of the model's state happens there and every
// task it starts runs its steps on the environment's executor. Results that come back after a
// wait are checked against the generation that started the work (authentication generation,
// readiness-run generation) and dropped quietly when it is no longer current.
class HostAppModel {
 public:
  using Phase = HostAppPhase;
  using Trigger = session::PresenceListenerAuthority::Trigger;

  // Messages shown with the registration (`pairingError`).
  static constexpr std::string_view kRegistrationMissingText =
      "このコンピュータの登録情報が見つかりません。iPadからもう一度追加してください。";
  static constexpr std::string_view kRegistrationExpiredText =
      "このコンピュータの登録期限を更新できませんでした。iPadからもう一度追加してください。";
  static constexpr std::string_view kRefreshRetryText =
      "通信が回復すると登録の更新を再試行します。このコンピュータとiPadのインターネット接続を確認してください。";
  // The keyring (the secret store) does not answer, or answers locked: the stored registration can
  // be neither read nor written. Shown until the store answers.
  static constexpr std::string_view kSecretStoreWaitText =
      "キーリングが応答しないため、登録情報を読み書きできません。キーリングのロックが解除されていることを確認してください。応答すると自動で再開します。";
  // A claim found no device identity because the keyring did not answer; goes once it answers.
  static constexpr std::string_view kIdentityUnreachableText =
      "キーリングが応答しないため、端末情報を読み込めませんでした。キーリングが応答してから、もう一度お試しください。";
  // The service accepted a claim but the keyring did not take the new pair in time: it is kept in
  // memory and saved, and the registration taken up, as soon as the keyring answers.
  static constexpr std::string_view kIssuedPairWaitText =
      "iPadとの登録は受け付けられましたが、キーリングが応答しないため保存できていません。キーリングが応答すると自動で保存して登録を完了します。";
  // Set in the defaults once the service ended this computer's registration, until the stored pair
  // is deleted and a fresh device identifier stored: no start restores an ended registration.
  static constexpr std::string_view kPendingRegistrationClearKey = "vesk.pendingRegistrationClear";
  // The finding that asks for an update of this host.
  static constexpr std::string_view kVersionFindingTitle = "Vesk Desktop Hostを更新してください";
  static constexpr std::string_view kVersionFindingDetail = "新しい接続には対応バージョンへの更新が必要です。";

  static constexpr std::string_view kKeepMacAwakeKey = "vesk.keepMacAwake";
  static constexpr std::string_view kTokenVaultService = "Vesk.Authentication";
  static constexpr std::string_view kTokenVaultAccount = "mac";
  // The protocol major version this host speaks.
  static constexpr std::uint32_t kLocalProtocolMajor = 1;
  // A token is refreshed this long before it expires.
  static constexpr std::int64_t kRefreshMarginSeconds = 60;
  static constexpr double kConfigurationTimeoutSeconds = 15;
  static constexpr double kRelayProbeTimeoutSeconds = 5;
  static constexpr std::chrono::seconds kUpdatePolicyInterval{60};

  // Builds the collaborators, reads the keep-awake default and starts the update-policy and
  // start-up tasks (the latter reads or makes the device identity first); neither has run a
  // step when the constructor returns, and the secret store is not touched here. Never fails.
  explicit HostAppModel(HostAppEnvironment environment);
  // Lets go of the model's tasks: a suspended task stops at its current wait.
  ~HostAppModel();
  HostAppModel(const HostAppModel&) = delete;
  HostAppModel& operator=(const HostAppModel&) = delete;

  ObservationRegistry& observation() { return observation_; }

 private:
  // First: every observed property below notifies through it.
  ObservationRegistry observation_;
  runtime::Executor& executor_;
  platform::secrets::QueuedSecretStore& secrets_;
  runtime::PreferencesStore& defaults_;
  std::function<std::int64_t()> unixNow_;
  std::unique_ptr<PermissionProbe> permissionProbe_;
  HostReleasePolicy release_;
  std::unique_ptr<VeskAPIClient> api_;
  std::unique_ptr<TokenVault> tokenVault_;
  runtime::Logger logger_{"doctor"};
  runtime::Logger presenceLogger_{"Presence"};

 public:
  // --- Observed properties ----------------------------------------------------------------
  Observed<Phase> phase{observation_, HostAppProperty::phase, Phase::checking};
  // Readiness findings in display order.
  Observed<std::vector<session::DoctorFinding>> findings{observation_, HostAppProperty::findings, {}};
  Observed<bool> launchAtLoginEnabled{observation_, HostAppProperty::launchAtLoginEnabled, false};
  Observed<bool> keepsMacAwake{observation_, HostAppProperty::keepsMacAwake, false};
  // The pairing code or link the user entered.
  Observed<std::string> pairingPayload{observation_, HostAppProperty::pairingPayload, {}};
  Observed<std::optional<std::string>> pairingError{observation_, HostAppProperty::pairingError, std::nullopt};
  Observed<std::optional<std::string>> registrationError{observation_, HostAppProperty::registrationError,
                                                         std::nullopt};
  Observed<bool> isUpdatingRegistration{observation_, HostAppProperty::isUpdatingRegistration, false};
  // The host holds adopted credentials.
  Observed<bool> isPaired{observation_, HostAppProperty::isPaired, false};
  // The service allows new sessions.
  Observed<bool> sessionsEnabled{observation_, HostAppProperty::sessionsEnabled, true};
  Observed<std::optional<std::string>> connectedDeviceName{observation_, HostAppProperty::connectedDeviceName,
                                                           std::nullopt};
  Observed<bool> isEndingConnection{observation_, HostAppProperty::isEndingConnection, false};
  Observed<bool> showsPairingClaim{observation_, HostAppProperty::showsPairingClaim, false};
  Observed<bool> hasPreparedIPadForSetup{observation_, HostAppProperty::hasPreparedIPadForSetup, false};
  Observed<bool> isClaimingPairing{observation_, HostAppProperty::isClaimingPairing, false};
  // The secret store could not be asked at start-up (locked, no Secret Service): the stored
  // registration is neither loaded nor given up while this holds; start-up retries.
  Observed<bool> isSecretStoreUnavailable{observation_, HostAppProperty::isSecretStoreUnavailable, false};
  Observed<bool> isConnectionCheck{observation_, HostAppProperty::isConnectionCheck, false};
  // Set once when shutdown begins; never cleared.
  Observed<bool> isShuttingDown{observation_, HostAppProperty::isShuttingDown, false};
  // An application update is being installed.
  Observed<bool> isPreparingAppUpdate{observation_, HostAppProperty::isPreparingAppUpdate, false};
  Observed<std::optional<std::string>> hostUpdateURL{observation_, HostAppProperty::hostUpdateURL, std::nullopt};
  // Lowest tablet build the service accepts; passed to every session start.
  Observed<std::int64_t> minimumPadBuild{observation_, HostAppProperty::minimumPadBuild, 1};
  Observed<std::optional<session::VeskUpdateNotice>> updateNotice{observation_, HostAppProperty::updateNotice,
                                                                  std::nullopt};
  // None when no identity could be made; equal when it is the same identity object.
  Observed<DeviceIdentity::Shared> identity{observation_, HostAppProperty::identity, nullptr};
  // Media features the service enabled (released ones only).
  Observed<media::FusionFeatures> fusionFeatures{observation_, HostAppProperty::fusionFeatures, {}};
  Observed<bool> retinaFlowApplyEnabled{observation_, HostAppProperty::retinaFlowApplyEnabled, false};
  Observed<session::PresenceListenerAuthority> presenceAuthority{observation_, HostAppProperty::presenceAuthority, {}};
  Observed<TaskHandle> presenceTask{observation_, HostAppProperty::presenceTask, {}};
  Observed<bool> hasObservedPresencePath{observation_, HostAppProperty::hasObservedPresencePath, false};
  Observed<bool> presenceNetworkAvailable{observation_, HostAppProperty::presenceNetworkAvailable, true};
  // The one pending refresh, retry or resume task.
  Observed<TaskHandle> tokenRefreshTask{observation_, HostAppProperty::tokenRefreshTask, {}};
  // The readiness run in flight.
  Observed<TaskHandle> doctorTask{observation_, HostAppProperty::doctorTask, {}};
  struct SameRunGeneration {
    bool operator()(const session::DoctorRunAuthority& a, const session::DoctorRunAuthority& b) const {
      return a.generation() == b.generation();
    }
  };
  Observed<session::DoctorRunAuthority, SameRunGeneration> doctorRuns{observation_, HostAppProperty::doctorRuns, {}};
  // Refresh retries scheduled since the last adoption or expiry.
  Observed<std::int64_t> tokenRefreshRetryCount{observation_, HostAppProperty::tokenRefreshRetryCount, 0};
  // The session being started, run or torn down.
  Observed<std::optional<runtime::Uuid>> activeSessionID{observation_, HostAppProperty::activeSessionID,
                                                         std::nullopt};
  Observed<session::SessionLifecycleAuthority> sessionLifecycle{observation_, HostAppProperty::sessionLifecycle, {}};
  Observed<TaskHandle> sessionTeardownTask{observation_, HostAppProperty::sessionTeardownTask, {}};

  // --- Collaborators and private working state ---------------------------------------------
  VeskAPIClient& api() { return *api_; }
  TokenVault& tokenVault() { return *tokenVault_; }
  PermissionProbe& permissionProbe() { return *permissionProbe_; }
  const runtime::Logger& logger() const { return logger_; }
  const runtime::Logger& presenceLogger() const { return presenceLogger_; }
  const session::AuthenticationGenerationAuthority& authenticationGeneration() const {
    return authenticationGeneration_;
  }
  const TaskHandle& startupTask() const { return startupTask_; }
  const TaskHandle& updatePolicyTask() const { return updatePolicyTask_; }
  const TaskHandle& credentialAdoptionTask() const { return credentialAdoptionTask_; }

  // --- Derived values -------------------------------------------------------------------------
  bool hasActiveSession() const { return activeSessionID.get().has_value(); }
  HostBusyState busyState() const;

  // --- Start-up and credential restore ------------------------------------------------------
  // The start-up task: restore the credentials, then a readiness run if the phase is still
  // checking.
  runtime::Task<void> runStartup();
  // Restores, refreshes and adopts the stored pair; every failure is handled here.
  runtime::Task<void> restoreCredentials();
  // Waits, retrying, until the secret store answers: the device identity and the stored pair are
  // read only from a store that can be asked. False when stopped meanwhile.
  runtime::Task<bool> awaitSecretStore();

  // --- Waiting for the secret store -----------------------------------------------------------
  // The store may answer now (the session bus it goes through came back): every wait of
  // `waitForSecretStore` ends at once, so what waits for the store tries again without its backoff.
  void secretStoreMayAnswer();
  // Waits `wait`, or less when `secretStoreMayAnswer` comes first. False when the task was stopped.
  runtime::Task<bool> waitForSecretStore(std::chrono::seconds wait);
  // Clears `pairingError` when it holds a text whose cause is a store that did not answer.
  void secretStoreAnswered();

  // --- An ended registration ----------------------------------------------------------------
  // The service ended this computer's registration: recorded in the defaults before the store is
  // asked, so that a store that does not answer now cannot leave a pair a later start restores.
  void noteRegistrationEnded();
  bool hasPendingRegistrationClear() const;
  // Deletes the stored pair and stores a fresh device identifier (`identity` becomes it), then
  // drops the record. False when the store did not do both; the record stays.
  runtime::Task<bool> clearEndedRegistration();
  // Retries `clearEndedRegistration` until it is done, at 5, 10, 20, 40 and then every 60 s, and
  // whenever the store may answer again.
  void keepClearingEndedRegistration();
  const TaskHandle& registrationClearTask() const { return registrationClearTask_; }

  // --- A pair the service issued that the store did not take ----------------------------------
  // Keeps `pair` (in memory only) and saves and adopts it once the store answers, retried as
  // above, until it is saved, refused, expired or dropped. The running host then is what the
  // next start would be: registered with the pair the service issued.
  void holdIssuedPair(StoredTokens pair);
  // A newer registration action of the user supersedes the held pair.
  void dropIssuedPair();
  const TaskHandle& issuedPairTask() const { return issuedPairTask_; }

  // --- Credentials: adoption, refresh, retry ------------------------------------------------
  // Begins a new authentication generation: pending refresh and adoption tasks are cancelled
  // and presence is re-evaluated (it stays closed during a transition). Returns the generation.
  std::uint64_t beginAuthenticationTransition();
  // Stores `pair`, finishes generation `generation`, resets the retry count and schedules the
  // next refresh max(accessExpiresAt - now - 60, 1) s away. Fails with a cancellation (nothing
  // changed) when `caller` was asked to stop or the generation is no longer current, and with
  // the vault's error when the pair cannot be stored.
  // The store is written off the main thread; the generation and `caller` are checked again
  // once it has answered.
  runtime::Task<runtime::Result<void, CredentialFailure>> adoptCredential(StoredTokens pair, std::uint64_t generation,
                                                                          std::stop_token caller = {});
  // Classifies a failed refresh of `failedRefreshToken` and reacts: a newer stored pair is
  // adopted, an expired or refused registration is forgotten, anything else is retried later.
  runtime::Task<void> handleRefreshFailure(CredentialFailure error, std::string failedRefreshToken,
                                           std::uint64_t generation, std::stop_token caller = {});
  // Forgets the registration: the stored pair's deletion is queued, a running session ended and
  // the user told. The device identity stays.
  void expireRegistration();
  // Schedules the next retry after 2, 4, 8, 16, 32 and then 60 s.
  void scheduleRefreshRetry(std::uint64_t generation);
  // Lets a refresh that the client already sent for `previousGeneration` end, and stores the
  // pair it brought. Fails with a cancellation when `generation` was overtaken meanwhile.
  runtime::Task<runtime::Result<void, CredentialFailure>> settlePendingRefresh(std::uint64_t previousGeneration,
                                                                               std::uint64_t generation);
  // Starts the task that re-adopts the stored pair after a registration change that kept it;
  // false when there is nothing to resume. `hasStoredPair` is what the caller just read from
  // the vault (read off the main thread, so the caller awaits it).
  bool resumeStoredCredential(std::uint64_t previousGeneration, std::uint64_t generation, bool hasStoredPair);
  void finishCredentialResume(std::uint64_t generation);

  // --- Service configuration ----------------------------------------------------------------
  // Fetches the configuration and applies the update notice, update URL, minimum tablet build
  // and sessions switch. True when a new session may start.
  runtime::Task<bool> refreshServiceConfiguration();
  // The update-policy task: a refresh every 60 s while idle, until shutdown.
  runtime::Task<void> runUpdatePolicyLoop();

  // --- Readiness runs -----------------------------------------------------------------------
  // Starts a run and waits for it; returns at once while shutting down or in a session.
  runtime::Task<void> runReadinessCheck();
  // Makes any run in flight stale and cancels it; the phase is left as it is.
  void cancelReadinessRun();
  runtime::Task<void> performReadinessRun(session::DoctorRunAuthority::Token token);
  runtime::Task<session::DoctorProbeSnapshot> makeReadinessSnapshot(
      std::optional<session::VeskServiceConfiguration> configuration, bool versionCompatible);
  // True when the service hands out a relay, false when it does not or the request fails,
  // none when no probe was made (not paired, or no configuration).
  runtime::Task<std::optional<bool>> probeRelay(std::optional<session::VeskServiceConfiguration> configuration);
  void finishReadinessCheck(session::DoctorRunAuthority::Token token, session::DoctorProbeSnapshot snapshot,
                            std::optional<bool> turnReachable, std::stop_token run);

  // --- Presence and sessions ------------------------------------------------------------------
  // Decides whether presence should listen. Until presence listening is part of the model the
  // decision is handed to `presenceEvaluationHook`.
  void evaluatePresence(Trigger trigger);
  // Ends a session (not awaited). Until session teardown is part of the model the request is
  // handed to `sessionEndHook`.
  void endSession(runtime::Uuid sessionID, session::SessionLifecycleAuthority::Token token, bool userInitiated);
  std::function<void(Trigger)> presenceEvaluationHook;
  std::function<void(runtime::Uuid, session::SessionLifecycleAuthority::Token, bool)> sessionEndHook;

 private:
  // The scheduled refresh (`isRetry` false) or a retry after a failure.
  runtime::Task<void> runTokenRefresh(std::chrono::seconds delay, std::uint64_t generation, bool isRetry);
  // Adopts a newer pair found in the vault, in generation `generation`.
  runtime::Task<void> adoptStoredPair(std::uint64_t generation, StoredTokens pair);
  runtime::Task<void> resumeCredential(std::uint64_t previousGeneration, std::uint64_t generation);
  // The transient-failure path: the retry message and a retry with backoff. `storeCause`: the
  // secret store, not the service, is what could not be reached.
  void retryLater(std::uint64_t generation, bool storeCause = false);
  runtime::Task<void> clearEndedRegistrationUntilDone();
  runtime::Task<void> adoptIssuedPair(StoredTokens pair);
  std::int64_t now() const { return unixNow_(); }
  bool runIsCurrent(session::DoctorRunAuthority::Token token, const std::stop_token& run) const;
  void setPhaseFromFindings();

  session::AuthenticationGenerationAuthority authenticationGeneration_;
  runtime::ThreadChecker thread_;
  // The tasks waiting in `waitForSecretStore`, by a number of their own (each removes itself).
  std::map<std::uint64_t, runtime::Completion<void>> storeWaiters_;
  std::uint64_t nextStoreWaiter_ = 0;
  // Last, so that they are let go first when the model goes.
  TaskHandle credentialAdoptionTask_;
  TaskHandle registrationClearTask_;
  TaskHandle issuedPairTask_;
  TaskHandle updatePolicyTask_;
  TaskHandle startupTask_;
};

}  // namespace vesk::host
