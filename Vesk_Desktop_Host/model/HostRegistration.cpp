#include "Vesk_Desktop_Host/model/HostRegistration.h"

#include <optional>
#include <string_view>
#include <utility>

#include "core/runtime/Logger.h"

#include "core/session/service/PairingCredential.h"

namespace vesk::host {
namespace {

using Trigger = HostAppModel::Trigger;

bool stopRequested(const std::stop_token& stop) { return stop.stop_requested(); }

const runtime::Logger& log() {
  static const runtime::Logger logger("Pairing");
  return logger;
}

}  // namespace

std::shared_ptr<HostRegistration> HostRegistration::make(HostAppModel& model,
                                                         platform::secrets::QueuedSecretStore& secrets,
                                                         runtime::Executor& executor) {
  return std::shared_ptr<HostRegistration>(new HostRegistration(model, secrets, executor));
}

std::string HostRegistration::claimFailureText(const CloudError& error) {
  // A proxy in the way is named: the advice to check the internet connection would mislead.
  if (const std::optional<session::ServiceProxyFailure> proxy = error.proxyFailure()) {
    return std::string(session::serviceProxyFailureAdvice(*proxy));
  }
  if (error.kind != CloudError::Kind::api) return std::string(kTransportFailedText);
  const std::string& code = error.api.code;
  if (code == "pairing_rate_limited" || code == "pairing_locked") {
    return "入力回数の上限に達しました。iPadで接続コードを再発行してください。";
  }
  if (code == "pairing_expired") return "接続コードの有効期限が切れました。iPadで接続コードを再発行してください。";
  if (code == "pairing_replayed") return "この接続コードは使用済みです。iPadで接続コードを再発行してください。";
  if (code == "device_identity_conflict") {
    return "このコンピュータは別のアカウントに登録されています。以前の登録を解除してから、もう一度お試しください。";
  }
  if (code == "invalid_pairing_secret" || code == "pairing_not_found") {
    return "接続コードが一致しません。iPadに表示された6桁の数字を確認してください。";
  }
  return "iPadと接続できませんでした。接続コードを確認して、もう一度お試しください。";
}

runtime::Task<void> HostRegistration::submitPairingCode() { return claim(weak_from_this()); }

runtime::Task<void> HostRegistration::claim(std::weak_ptr<HostRegistration> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  HostAppModel& model = self->model_;
  if (model.isPreparingAppUpdate.get() || model.isUpdatingRegistration.get() || model.isClaimingPairing.get() ||
      model.authenticationGeneration().isTransitioning()) {
    co_return;
  }
  if (model.pairingPayload.get().empty()) {
    model.pairingPayload.set(self->readPasteboard ? self->readPasteboard().value_or(std::string()) : std::string());
  }
  const std::optional<session::PairingCredential> credential = session::PairingCredential::parse(model.pairingPayload.get());
  if (!credential) {
    model.pairingError.set(std::string(kPromptText));
    co_return;
  }
  platform::secrets::QueuedSecretStore& secrets = self->secrets_;
  self.reset();

  model.isClaimingPairing.set(true);
  // This claim replaces a pair an earlier one still waits to store, and makes the clear of an
  // ended registration itself: a second clear running beside it would store another identifier.
  model.dropIssuedPair();
  model.registrationClearTask().cancel();
  // A registration the service ended is cleared before a new one is asked for: its items must
  // not outlive the new pair, nor its device identifier be published again.
  if (model.hasPendingRegistrationClear()) {
    runtime::Task<bool> clearing = model.clearEndedRegistration();
    if (!co_await clearing) {
      model.pairingError.set(std::string(HostAppModel::kSecretStoreWaitText));
      model.isClaimingPairing.set(false);
      co_return;
    }
  }
  DeviceIdentity::Shared identity = model.identity.get();
  if (!identity) {
    // The start-up may still be reading it from the store (off the main thread), or could not:
    // this read waits behind that one on the store's queue.
    runtime::Task<DeviceIdentity::Outcome<DeviceIdentity::Shared>> loading =
        DeviceIdentity::loadOrCreateIdentity(secrets, std::string(kIdentityTag));
    DeviceIdentity::Outcome<DeviceIdentity::Shared> made = co_await loading;
    const bool storeUnanswered = !made && made.error().kind == DeviceIdentityError::Kind::keychain &&
                                 platform::secrets::isUnavailable(made.error().status);
    if (made && !model.identity.get()) model.identity.set(std::move(made).value());
    identity = model.identity.get();
    if (!identity || model.isUpdatingRegistration.get() || model.authenticationGeneration().isTransitioning()) {
      // A keyring that does not answer is named as such; that text goes once it answers.
      if (!identity) {
        model.pairingError.set(std::string(storeUnanswered ? HostAppModel::kIdentityUnreachableText
                                                           : kIdentityStoreFailedText));
      }
      model.isClaimingPairing.set(false);
      co_return;
    }
  }
  const std::uint64_t g0 = model.authenticationGeneration().current();
  const std::uint64_t g1 = model.beginAuthenticationTransition();
  model.pairingError.set(std::nullopt);
  const std::stop_token stop = co_await runtime::currentStopToken();
  const auto current = [&model, g1] { return model.authenticationGeneration().current() == g1; };

  std::optional<CloudError> failure;
  // A failure whose text is not the service's (the new pair could not be stored).
  std::optional<std::string_view> failureText;
  // The service issued it, the store did not take it in time: kept to be stored once it answers.
  std::optional<StoredTokens> issuedPair;
  bool cancelled = false;
  runtime::Task<runtime::Result<void, CredentialFailure>> settling = model.settlePendingRefresh(g0, g1);
  const runtime::Result<void, CredentialFailure> settled = co_await settling;
  if (!settled) {
    cancelled = settled.error().isCancellation();
    if (!cancelled) failure = settled.error().kind == CredentialFailure::Kind::cloud ? settled.error().cloud
                                                                                     : CloudError::encodingFailed("vault");
  } else if (stopRequested(stop) || g1 < model.api().authenticationGeneration()) {
    cancelled = true;
  } else {
    model.api().advanceAuthenticationGeneration(g1);
    const session::P256PublicJWK key = identity->publicKeyJWK();
    runtime::Task<CloudResult<AuthTokens>> request =
        credential->kind == session::PairingCredential::Kind::scoped
            ? model.api().requestClaimPairing(credential->pairingID, credential->secret, identity->deviceID(), key, g1)
            : model.api().requestClaimPairingByCode(credential->code, identity->deviceID(), key, g1);
    CloudResult<AuthTokens> reply = co_await request;
    if (!reply) {
      cancelled = reply.error().isCancellation() || stopRequested(stop) || !current();
      if (!cancelled) failure = reply.error();
    } else if (stopRequested(stop) || !current()) {
      cancelled = true;
    } else {
      const StoredTokens pair{reply->accessToken, reply->accessExpiresAt, reply->refreshToken, reply->refreshExpiresAt};
      runtime::Task<runtime::Result<void, CredentialFailure>> adopting = model.adoptCredential(pair, g1, stop);
      const runtime::Result<void, CredentialFailure> adopted = co_await adopting;
      if (!adopted) {
        cancelled = adopted.error().isCancellation() || stopRequested(stop) || !current();
        if (!cancelled) {
          failure = CloudError::encodingFailed("vault");
          if (adopted.error().isStoreUnavailable()) {
            failureText = HostAppModel::kIssuedPairWaitText;
            issuedPair = pair;
          } else {
            failureText = kSecretStoreFailedText;
          }
        }
      } else {
        model.isPaired.set(true);
        model.pairingPayload.set(std::string());
        runtime::Task<void> readiness = model.runReadinessCheck();
        co_await readiness;
      }
    }
  }

  // Read before the outcome is shown, so that the claim ends in the same step as it is told.
  bool hasStoredPair = false;
  if (current()) {
    runtime::Task<TokenVault::Loaded> loading = model.tokenVault().load();
    const TokenVault::Loaded stored = co_await loading;
    hasStoredPair = stored.tokens.has_value();
  }
  if (failure && !cancelled && !stopRequested(stop) && current()) {
    // What a transport failure says (which proxy did what) is for the log; it holds no secret.
    log().error("pairing_claim_failed reason=%{public}s detail=%{public}s", failure->summary(),
                failure->kind == CloudError::Kind::transport ? failure->transport.description : std::string());
    model.pairingError.set(failureText ? std::string(*failureText) : claimFailureText(*failure));
  } else {
    issuedPair.reset();
  }
  if (current()) {
    // A failed claim on a paired host picks the stored pair up again.
    if (!model.resumeStoredCredential(g0, g1, hasStoredPair)) {
      model.finishCredentialResume(g1);
    } else {
      model.evaluatePresence(Trigger::stateChanged);
    }
  }
  model.isClaimingPairing.set(false);
  // The service spent the code on this pair: the running host takes it up once the store
  // answers (even a save that ran past its budget and landed), as the next start would.
  if (issuedPair) model.holdIssuedPair(std::move(*issuedPair));
}

runtime::Task<void> HostRegistration::unregisterMac() { return unregister(weak_from_this()); }

runtime::Task<void> HostRegistration::unregister(std::weak_ptr<HostRegistration> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  HostAppModel& model = self->model_;
  if (model.isPreparingAppUpdate.get() || !model.isPaired.get() || model.isUpdatingRegistration.get() ||
      model.authenticationGeneration().isTransitioning()) {
    co_return;
  }
  const std::uint64_t g0 = model.authenticationGeneration().current();
  const std::uint64_t g1 = model.beginAuthenticationTransition();
  model.dropIssuedPair();
  model.isUpdatingRegistration.set(true);
  model.registrationError.set(std::nullopt);
  self.reset();
  const std::stop_token stop = co_await runtime::currentStopToken();
  const auto overtaken = [&model, &stop, g1] {
    return stop.stop_requested() || model.authenticationGeneration().current() != g1;
  };

  bool recover = false;
  runtime::Task<runtime::Result<void, CredentialFailure>> settling = model.settlePendingRefresh(g0, g1);
  const runtime::Result<void, CredentialFailure> settled = co_await settling;
  if (!settled) {
    recover = true;
  } else {
    runtime::Task<CloudResult<void>> loggingOut = model.api().logout(g1);
    const CloudResult<void> loggedOut = co_await loggingOut;
    if (!loggedOut) recover = true;
  }

  if (!recover && !overtaken()) {
    const std::optional<runtime::Uuid> session = model.activeSessionID.get();
    const session::SessionLifecycleAuthority lifecycle = model.sessionLifecycle.get();
    bool ended = false;
    if (session && lifecycle.generation() != 0) {
      model.endSession(*session, session::SessionLifecycleAuthority::Token{lifecycle.generation()}, false);
      // The keychain item goes only once the session is fully torn down.
      if (const TaskHandle teardown = model.sessionTeardownTask.get()) co_await teardown.join();
      ended = overtaken();
    }
    if (!ended) {
      model.tokenRefreshRetryCount.set(0);
      model.tokenRefreshTask.get().cancel();
      model.tokenRefreshTask.set({});
      // The service has ended the registration: that is done whatever the store does now. The
      // record goes first, so that a store that does not answer (or a quit) cannot leave a pair
      // that a later start restores; its items are cleared when the store answers.
      model.noteRegistrationEnded();
      runtime::Task<bool> clearing = model.clearEndedRegistration();
      const bool cleared = co_await clearing;
      // Shown once the store has answered or its budget passed, in the step that ends the update.
      model.isPaired.set(false);
      if (!overtaken()) {
        model.pairingPayload.set(std::string());
        model.pairingError.set(std::nullopt);
        model.phase.set(HostAppPhase::ready);
        model.evaluatePresence(Trigger::stateChanged);
      }
      if (!cleared) model.keepClearingEndedRegistration();
    }
  }

  if (recover && !overtaken()) {
    // The registration stays: the stored pair is adopted again and its refresh scheduled.
    runtime::Task<TokenVault::Loaded> loading = model.tokenVault().load();
    const TokenVault::Loaded loaded = co_await loading;
    if (loaded.tokens && !overtaken()) {
      runtime::Task<runtime::Result<void, CredentialFailure>> adopting = model.adoptCredential(*loaded.tokens, g1, stop);
      (void)co_await adopting;
    }
  }
  // Read before the outcome is shown, so that the update ends in the same step as it is told.
  bool hasStoredPair = false;  // the pair was just deleted unless the registration stays
  if (recover && model.authenticationGeneration().current() == g1) {
    runtime::Task<TokenVault::Loaded> loading = model.tokenVault().load();
    const TokenVault::Loaded stored = co_await loading;
    hasStoredPair = stored.tokens.has_value();
  }
  if (recover && !overtaken()) model.registrationError.set(std::string(kUnregisterFailedText));
  if (auto strong = weak.lock()) {
    strong->finishRegistrationUpdate(g1, g0, hasStoredPair);
  } else if (model.authenticationGeneration().current() == g1) {
    model.finishCredentialResume(g1);
  }
}

void HostRegistration::finishRegistrationUpdate(std::uint64_t generation, std::uint64_t previousGeneration,
                                                bool hasStoredPair) {
  if (model_.authenticationGeneration().current() != generation) return;
  if (!model_.resumeStoredCredential(previousGeneration, generation, hasStoredPair)) {
    // Ends the generation, clears `isUpdatingRegistration` and evaluates presence.
    model_.finishCredentialResume(generation);
  } else {
    model_.evaluatePresence(Trigger::stateChanged);
  }
}

void HostRegistration::prepareForNewAccount() {
  // A second request while the first still waits for the store joins it.
  if (startingOver_ && !startingOver_.done()) return;
  startingOver_ = TaskHandle::start(startOver(weak_from_this()), executor_);
}

runtime::Task<void> HostRegistration::startOver(std::weak_ptr<HostRegistration> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  HostAppModel& model = self->model_;
  if (model.isPreparingAppUpdate.get() || model.isUpdatingRegistration.get() ||
      model.authenticationGeneration().isTransitioning()) {
    co_return;
  }
  platform::secrets::QueuedSecretStore& secrets = self->secrets_;
  self.reset();
  model.dropIssuedPair();
  model.expireRegistration();
  // The old identity goes at once: no claim may publish it while the new one is being stored.
  model.identity.set(nullptr);
  runtime::Task<DeviceIdentity::Outcome<DeviceIdentity::Shared>> renewing =
      DeviceIdentity::resetDeviceIdentifier(secrets, std::string(kIdentityTag));
  DeviceIdentity::Outcome<DeviceIdentity::Shared> renewed = co_await renewing;
  if (renewed) {
    model.identity.set(std::move(renewed).value());
    model.pairingPayload.set(std::string());
    model.pairingError.set(std::string(kNewAccountText));
    model.registrationError.set(std::nullopt);
  } else {
    model.registrationError.set(std::string(kIdentityStoreFailedText));
  }
}

}  // namespace vesk::host
