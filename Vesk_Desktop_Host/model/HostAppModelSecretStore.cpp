// Waiting for a secret store that does not answer: waking the waits when it may, the clear of an
// ended registration, and a pair the service issued that the store did not take in time.
#include <algorithm>
#include <chrono>

#include "Vesk_Desktop_Host/model/HostAppModel.h"

namespace vesk::host {

using runtime::Task;

namespace {

constexpr std::chrono::seconds kFirstStoreRetry{5};
constexpr std::chrono::seconds kLastStoreRetry{60};

}  // namespace

void HostAppModel::secretStoreMayAnswer() {
  thread_.check();
  // Each waiter removes itself once resumed; calling a completion twice does nothing.
  for (const auto& [number, wake] : storeWaiters_) wake();
}

Task<bool> HostAppModel::waitForSecretStore(std::chrono::seconds wait) {
  thread_.check();
  const std::uint64_t number = ++nextStoreWaiter_;
  runtime::TimerId timer = 0;
  const bool woken = co_await runtime::awaitCompletion<void>([&](runtime::Completion<void> done) {
    timer = executor_.postAfter(wait, [done] { done(); });
    storeWaiters_.emplace(number, done);
  });
  executor_.cancel(timer);
  storeWaiters_.erase(number);
  co_return woken;
}

void HostAppModel::secretStoreAnswered() {
  thread_.check();
  const std::optional<std::string> shown = pairingError.get();
  if (shown && (*shown == kSecretStoreWaitText || *shown == kIdentityUnreachableText)) pairingError.set(std::nullopt);
}

void HostAppModel::noteRegistrationEnded() {
  thread_.check();
  const auto noted = defaults_.set(std::string(kPendingRegistrationClearKey), runtime::PropertyValue(true));
  if (!noted) logger_.error("registration_clear_not_recorded");
}

bool HostAppModel::hasPendingRegistrationClear() const {
  const std::optional<runtime::PropertyValue> pending =
      defaults_.value(std::string(kPendingRegistrationClearKey), runtime::PropertyValue::Kind::boolean);
  return pending && pending->boolValue().value_or(false);
}

Task<bool> HostAppModel::clearEndedRegistration() {
  thread_.check();
  const std::stop_token stop = co_await runtime::currentStopToken();
  Task<platform::secrets::SecretStatus> erasing = tokenVault_->erase();
  const platform::secrets::SecretStatus erased = co_await erasing;
  if (erased != platform::secrets::kSecretSuccess && erased != platform::secrets::kSecretItemNotFound) co_return false;
  Task<DeviceIdentity::Outcome<DeviceIdentity::Shared>> renewing =
      DeviceIdentity::resetDeviceIdentifier(secrets_, std::string(DeviceIdentity::kHostAccountPrefix));
  DeviceIdentity::Outcome<DeviceIdentity::Shared> renewed = co_await renewing;
  // A clear that was let go for another (a claim makes its own) leaves `identity` to that one.
  if (!renewed || stop.stop_requested()) co_return false;
  identity.set(std::move(renewed).value());
  (void)defaults_.remove(std::string(kPendingRegistrationClearKey));
  logger_.info("registration_cleared");
  secretStoreAnswered();
  co_return true;
}

void HostAppModel::keepClearingEndedRegistration() {
  thread_.check();
  if (registrationClearTask_ && !registrationClearTask_.done()) return;
  registrationClearTask_.replace(TaskHandle::start(clearEndedRegistrationUntilDone(), executor_));
}

Task<void> HostAppModel::clearEndedRegistrationUntilDone() {
  std::chrono::seconds wait = kFirstStoreRetry;
  while (hasPendingRegistrationClear()) {
    Task<bool> waiting = waitForSecretStore(wait);
    if (!co_await waiting) co_return;
    wait = std::min(wait * 2, kLastStoreRetry);
    // A claim clears it itself before it asks the service; a second clear would do no harm.
    Task<bool> clearing = clearEndedRegistration();
    if (co_await clearing) co_return;
    logger_.error("registration_clear_pending retry_in=%lds", static_cast<long>(wait.count()));
  }
}

void HostAppModel::holdIssuedPair(StoredTokens pair) {
  thread_.check();
  issuedPairTask_.replace(TaskHandle::start(adoptIssuedPair(std::move(pair)), executor_));
}

void HostAppModel::dropIssuedPair() {
  thread_.check();
  issuedPairTask_.cancel();
}

Task<void> HostAppModel::adoptIssuedPair(StoredTokens pair) {
  const std::stop_token stop = co_await runtime::currentStopToken();
  std::chrono::seconds wait = kFirstStoreRetry;
  for (;;) {
    Task<bool> waiting = waitForSecretStore(wait);
    if (!co_await waiting) co_return;
    wait = std::min(wait * 2, kLastStoreRetry);
    if (now() >= pair.refreshExpiresAt) co_return;
    // Another change of the credentials is under way: it goes first, this one waits its turn.
    if (authenticationGeneration_.isTransitioning()) continue;
    const std::uint64_t g = beginAuthenticationTransition();
    api_->setAccessToken(pair.accessToken, g);
    Task<runtime::Result<void, CredentialFailure>> adopting = adoptCredential(pair, g, stop);
    const runtime::Result<void, CredentialFailure> adopted = co_await adopting;
    if (adopted) {
      logger_.info("issued_pair_adopted");
      isPaired.set(true);
      if (pairingError.get() == std::optional<std::string>(std::string(kIssuedPairWaitText))) {
        pairingError.set(std::nullopt);
      }
      secretStoreAnswered();
      evaluatePresence(Trigger::credentialRefreshed);
      Task<void> checking = runReadinessCheck();
      co_await checking;
      co_return;
    }
    if (stop.stop_requested() || !authenticationGeneration_.isCurrent(g)) co_return;
    authenticationGeneration_.finish(g);
    evaluatePresence(Trigger::stateChanged);
    if (!adopted.error().isStoreUnavailable()) {
      // The store answered and refused: the pair cannot be kept.
      co_return;
    }
  }
}

}  // namespace vesk::host
