// Start-up: the credential restore and the first readiness run.
#include "Vesk_Desktop_Host/model/HostAppModel.h"

#include <algorithm>
#include <chrono>

namespace vesk::host {

using runtime::Task;

namespace {

constexpr std::chrono::seconds kFirstSecretStoreRetry{5};
constexpr std::chrono::seconds kLastSecretStoreRetry{60};

StoredTokens storedFrom(const RefreshedTokens& reply) {
  return StoredTokens{reply.accessToken, reply.accessExpiresAt, reply.refreshToken, reply.refreshExpiresAt};
}

}  // namespace

Task<bool> HostAppModel::awaitSecretStore() {
  std::chrono::seconds wait = kFirstSecretStoreRetry;
  for (;;) {
    bool unavailable = false;
    // An earlier run was told by the service that the registration ended and the store did not
    // answer then: its items go before anything is read, so an ended registration is never
    // restored. Until they are gone the host waits as for a store that cannot be asked.
    if (hasPendingRegistrationClear()) {
      Task<bool> clearing = clearEndedRegistration();
      unavailable = !co_await clearing;
    }
    // The identity first: a store that could not be asked left none, and a new one must never
    // be made in its place while the stored one is merely unreadable.
    if (!unavailable && !identity.get()) {
      Task<DeviceIdentity::Outcome<DeviceIdentity::Shared>> making =
          DeviceIdentity::loadOrCreateIdentity(secrets_, std::string(DeviceIdentity::kHostAccountPrefix));
      DeviceIdentity::Outcome<DeviceIdentity::Shared> made = co_await making;
      if (made) {
        // A registration change made its own identity meanwhile: that one stays.
        if (!identity.get()) identity.set(std::move(made).value());
      } else {
        unavailable = made.error().kind == DeviceIdentityError::Kind::keychain &&
                      platform::secrets::isUnavailable(made.error().status);
      }
    }
    // A registration change under way owns the stored pair: it is not read here then.
    if (!unavailable && !authenticationGeneration_.isTransitioning()) {
      Task<TokenVault::Loaded> loading = tokenVault_->load();
      const TokenVault::Loaded loaded = co_await loading;
      unavailable = loaded.status == TokenVault::LoadStatus::unavailable;
    }
    if (!unavailable) {
      if (isSecretStoreUnavailable.get()) logger_.info("secret_store_available");
      isSecretStoreUnavailable.set(false);
      secretStoreAnswered();
      co_return true;
    }
    isSecretStoreUnavailable.set(true);
    // Said where the user looks (the dashboard, the headless status), not only in the log; a
    // text of the user's own action stays.
    if (!pairingError.get()) pairingError.set(std::string(kSecretStoreWaitText));
    logger_.error("secret_store_unavailable retry_in=%lds", static_cast<long>(wait.count()));
    Task<bool> waiting = waitForSecretStore(wait);
    if (!co_await waiting) co_return false;
    wait = std::min(wait * 2, kLastSecretStoreRetry);
  }
}

Task<void> HostAppModel::runStartup() {
  Task<bool> reachable = awaitSecretStore();
  const bool secretStoreReached = co_await reachable;
  if (!secretStoreReached) co_return;
  Task<void> restoring = restoreCredentials();
  co_await restoring;
  // A successful restore ran its own readiness run; this one covers every other ending.
  if (phase.get() == Phase::checking) {
    Task<void> checking = runReadinessCheck();
    co_await checking;
  }
}

Task<void> HostAppModel::restoreCredentials() {
  thread_.check();
  // A registration change under way owns the credentials.
  if (authenticationGeneration_.isTransitioning()) co_return;
  const std::uint64_t g = authenticationGeneration_.current();
  Task<TokenVault::Loaded> loading = tokenVault_->load();
  const TokenVault::Loaded loaded = co_await loading;
  // A registration change that began while the store was read owns the credentials now.
  if (!loaded.tokens || !authenticationGeneration_.isCurrent(g) || authenticationGeneration_.isTransitioning()) {
    co_return;
  }
  const StoredTokens stored = *loaded.tokens;
  const std::int64_t nowSeconds = now();
  const std::stop_token stop = co_await runtime::currentStopToken();

  if (stored.refreshExpiresAt <= nowSeconds) {
    expireRegistration();
    co_return;
  }

  if (nowSeconds + kRefreshMarginSeconds < stored.accessExpiresAt) {
    // Valid for more than the margin: use it as it is and re-save it, which schedules its refresh.
    api_->setAccessToken(stored.accessToken, g);
    Task<runtime::Result<void, CredentialFailure>> adopting = adoptCredential(stored, g, stop);
    const runtime::Result<void, CredentialFailure> adopted = co_await adopting;
    if (adopted) {
      isPaired.set(true);
      Task<void> checking = runReadinessCheck();
      co_await checking;
      co_return;
    }
    if (adopted.error().isCancellation()) co_return;
    if (stop.stop_requested() || !authenticationGeneration_.isCurrent(g)) co_return;
    // The stored pair is still good; a store that merely could not be reached is no reason to
    // forget it. Retry later as after any passing failure.
    if (adopted.error().isStoreUnavailable()) {
      Task<void> handling = handleRefreshFailure(adopted.error(), stored.refreshToken, g, stop);
      co_await handling;
      co_return;
    }
    expireRegistration();
    co_return;
  }

  Task<CloudResult<RefreshedTokens>> refreshing = api_->refreshTokens(stored.refreshToken, g);
  CloudResult<RefreshedTokens> refreshed = co_await refreshing;
  if (!refreshed) {
    if (refreshed.error().isCancellation() || stop.stop_requested() || !authenticationGeneration_.isCurrent(g)) {
      co_return;
    }
    Task<void> handling = handleRefreshFailure(CredentialFailure::fromCloud(refreshed.error()), stored.refreshToken, g, stop);
    co_await handling;
    co_return;
  }
  Task<runtime::Result<void, CredentialFailure>> adopting = adoptCredential(storedFrom(*refreshed), g, stop);
  const runtime::Result<void, CredentialFailure> adopted = co_await adopting;
  if (adopted) {
    isPaired.set(true);
    Task<void> checking = runReadinessCheck();
    co_await checking;
    co_return;
  }
  if (adopted.error().isCancellation() || stop.stop_requested() || !authenticationGeneration_.isCurrent(g)) {
    co_return;
  }
  Task<void> handling = handleRefreshFailure(adopted.error(), stored.refreshToken, g, stop);
  co_await handling;
}

}  // namespace vesk::host
