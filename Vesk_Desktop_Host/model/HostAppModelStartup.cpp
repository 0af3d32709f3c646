// Start-up: the credential restore and the first readiness run.
#include "Vesk_Desktop_Host/model/HostAppModel.h"

namespace vesk::host {

using runtime::Task;

namespace {

StoredTokens storedFrom(const RefreshedTokens& reply) {
  return StoredTokens{reply.accessToken, reply.accessExpiresAt, reply.refreshToken, reply.refreshExpiresAt};
}

}  // namespace

Task<void> HostAppModel::runStartup() {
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
  const TokenVault::Loaded loaded = tokenVault_->load();
  if (!loaded.tokens) co_return;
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
    auto adopted = adoptCredential(stored, g, stop);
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
      handleRefreshFailure(adopted.error(), stored.refreshToken, g, stop);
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
    handleRefreshFailure(CredentialFailure::fromCloud(refreshed.error()), stored.refreshToken, g, stop);
    co_return;
  }
  auto adopted = adoptCredential(storedFrom(*refreshed), g, stop);
  if (adopted) {
    isPaired.set(true);
    Task<void> checking = runReadinessCheck();
    co_await checking;
    co_return;
  }
  if (adopted.error().isCancellation() || stop.stop_requested() || !authenticationGeneration_.isCurrent(g)) {
    co_return;
  }
  handleRefreshFailure(adopted.error(), stored.refreshToken, g, stop);
}

}  // namespace vesk::host
