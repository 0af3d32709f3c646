// Credentials: adoption, the scheduled refresh, failures and retries, expiry, and resuming a
// stored pair after a registration change.
#include <algorithm>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "core/runtime/Sleep.h"

namespace vesk::host {

using runtime::Task;

namespace {

// Filled by position, so the order has to follow the fields of `StoredTokens`: access token, its
// expiry, refresh token, its expiry.
StoredTokens storedFrom(const RefreshedTokens& reply) {
  return StoredTokens{reply.accessToken, reply.accessExpiresAt, reply.refreshToken, reply.refreshExpiresAt};
}

// A newer pair counts only when its access token stays valid for more than this.
constexpr std::int64_t kNewerPairMarginSeconds = 5;
// The doubling reaches 64 s at its sixth step; this cap turns it into 60.
constexpr std::int64_t kLongestRetrySeconds = 60;

}  // namespace

std::uint64_t HostAppModel::beginAuthenticationTransition() {
  thread_.check();
  // Beginning comes first: from here `isCurrent` fails for the older generation, so a task
  // suspended in a wait gives up at its next check even if the cancellation below reaches it late.
  const std::uint64_t g = authenticationGeneration_.begin();
  tokenRefreshTask.get().cancel();
  tokenRefreshTask.set({});
  credentialAdoptionTask_.cancel();
  credentialAdoptionTask_ = {};
  evaluatePresence(Trigger::stateChanged);
  return g;
}

Task<runtime::Result<void, CredentialFailure>> HostAppModel::adoptCredential(StoredTokens pair,
                                                                             std::uint64_t generation,
                                                                             std::stop_token caller) {
  thread_.check();
  // Checked before the store is touched, so an overtaken caller cannot overwrite the pair of a
  // newer generation.
  if (caller.stop_requested() || !authenticationGeneration_.isCurrent(generation)) {
    co_return runtime::fail(CredentialFailure::cancellation());
  }
  Task<runtime::Result<void, TokenVaultError>> saving = tokenVault_->save(pair);
  const runtime::Result<void, TokenVaultError> saved = co_await saving;
  // A vault failure returns before `finish`, with the retry count and the pending refresh
  // untouched; what happens next is the caller's decision.
  if (!saved) co_return runtime::fail(CredentialFailure::fromVault(saved.error()));
  // The world may have moved on while the store was written.
  if (caller.stop_requested() || !authenticationGeneration_.isCurrent(generation)) {
    co_return runtime::fail(CredentialFailure::cancellation());
  }
  // Finishing does not make the generation stale: the refresh scheduled below carries the same
  // number and checks `isCurrent` when it wakes.
  authenticationGeneration_.finish(generation);
  tokenRefreshRetryCount.set(0);
  tokenRefreshTask.get().cancel();
  // With 3600 s left on the access token the refresh runs in 3540 s. With 30 s left, or an expiry
  // already past, the result would be negative, so it runs in 1 s.
  const std::int64_t delay = std::max<std::int64_t>(pair.accessExpiresAt - now() - kRefreshMarginSeconds, 1);
  tokenRefreshTask.set(TaskHandle::start(runTokenRefresh(std::chrono::seconds(delay), generation, false), executor_));
  co_return runtime::Result<void, CredentialFailure>();
}

// Sleeps, reads the stored pair, exchanges its refresh token and adopts the reply. Success
// schedules the next run through `adoptCredential`; failure goes to `handleRefreshFailure`, which
// may schedule a retry. After the sleep and the load, the generation and the stop request are
// checked again, because either can change during a wait.
Task<void> HostAppModel::runTokenRefresh(std::chrono::seconds delay, std::uint64_t generation, bool isRetry) {
  const runtime::SleepOutcome slept = co_await runtime::sleepFor(executor_, delay);
  if (slept == runtime::SleepOutcome::cancelled) co_return;
  const std::stop_token stop = co_await runtime::currentStopToken();
  if (stop.stop_requested() || !authenticationGeneration_.isCurrent(generation)) co_return;

  // The pair is read after the sleep, not handed over when the task was scheduled, so the refresh
  // uses whatever the vault holds by then.
  Task<TokenVault::Loaded> loading = tokenVault_->load();
  const TokenVault::Loaded loaded = co_await loading;
  if (stop.stop_requested() || !authenticationGeneration_.isCurrent(generation)) co_return;
  if (!loaded.tokens) {
    // A store that cannot be reached right now is retried like a network failure; a store
    // that has no pair leaves nothing to refresh.
    if (loaded.status == TokenVault::LoadStatus::unavailable) {
      Task<void> handling = handleRefreshFailure(CredentialFailure::unavailableStore(), std::string(), generation, stop);
      co_await handling;
    }
    co_return;
  }
  const StoredTokens stored = *loaded.tokens;

  Task<CloudResult<RefreshedTokens>> refreshing = api_->refreshTokens(stored.refreshToken, generation);
  CloudResult<RefreshedTokens> refreshed = co_await refreshing;
  CredentialFailure failure;
  if (refreshed) {
    Task<runtime::Result<void, CredentialFailure>> adopting = adoptCredential(storedFrom(*refreshed), generation, stop);
    const runtime::Result<void, CredentialFailure> adopted = co_await adopting;
    if (adopted) {
      // The adoption scheduled the next refresh (and let go of this task, which runs on).
      if (isRetry) {
        // A retry may follow a failure that cleared `isPaired` and set a message, so both are put
        // right here. A scheduled refresh follows a successful adoption and leaves them alone.
        isPaired.set(true);
        pairingError.set(std::nullopt);
      }
      evaluatePresence(Trigger::credentialRefreshed);
      if (isRetry) {
        Task<void> checking = runReadinessCheck();
        co_await checking;
      }
      co_return;
    }
    failure = adopted.error();
  } else {
    failure = CredentialFailure::fromCloud(refreshed.error());
  }
  // A cancelled or overtaken refresh ends without a message or a retry: whatever began the newer
  // generation decides what follows.
  if (failure.isCancellation() || stop.stop_requested() || !authenticationGeneration_.isCurrent(generation)) {
    co_return;
  }
  Task<void> handling = handleRefreshFailure(failure, stored.refreshToken, generation, stop);
  co_await handling;
}

// The arguments are taken by value because the coroutine outlives its first suspension; a
// reference to a caller's local could dangle by then. The order of the checks matters: expiry of
// the refresh token, then a newer pair, then a refusal, then the retry.
Task<void> HostAppModel::handleRefreshFailure(CredentialFailure error, std::string failedRefreshToken,
                                              std::uint64_t generation, std::stop_token caller) {
  thread_.check();
  if (caller.stop_requested() || !authenticationGeneration_.isCurrent(generation)) co_return;

  Task<TokenVault::Loaded> loading = tokenVault_->load();
  const TokenVault::Loaded loaded = co_await loading;
  if (caller.stop_requested() || !authenticationGeneration_.isCurrent(generation)) co_return;
  if (!loaded.tokens) {
    if (loaded.status == TokenVault::LoadStatus::unavailable) {
      // Not the same as an empty store: the registration is kept and tried again.
      retryLater(generation, true);
      co_return;
    }
    // The store answered and holds no pair, so no retry is scheduled: there is no token to try
    // again with.
    isPaired.set(false);
    pairingError.set(std::string(kRegistrationMissingText));
    evaluatePresence(Trigger::stateChanged);
    co_return;
  }
  const StoredTokens stored = *loaded.tokens;
  const std::int64_t nowSeconds = now();

  // Tested first, since past this moment neither a newer pair nor a retry could be refreshed
  // again.
  if (nowSeconds >= stored.refreshExpiresAt) {
    expireRegistration();
    co_return;
  }
  // Comes before the refusal check: a refusal of the old token says nothing about a newer one. At
  // time 1000 a pair whose access token expires at 1006 is adopted, one expiring at 1005 is not.
  if (stored.refreshToken != failedRefreshToken && nowSeconds + kNewerPairMarginSeconds < stored.accessExpiresAt) {
    // Another path stored a newer pair meanwhile: adopt that one in a generation of its own.
    const std::uint64_t g2 = beginAuthenticationTransition();
    // Runs as a task of its own because the transition just cancelled `tokenRefreshTask`, which
    // may be the task executing this line.
    credentialAdoptionTask_ = TaskHandle::start(adoptStoredPair(g2, stored), executor_);
    co_return;
  }
  if (error.isUnauthorized()) {
    expireRegistration();
    co_return;
  }
  // While the access token is still valid the host stays paired through the failure; only the
  // message and the retry show it.
  if (nowSeconds >= stored.accessExpiresAt) {
    isPaired.set(false);
    evaluatePresence(Trigger::stateChanged);
  }
  retryLater(generation, error.isStoreUnavailable());
}

void HostAppModel::retryLater(std::uint64_t generation, bool storeCause) {
  // The user is told what could not be reached: the keyring is not the internet connection.
  pairingError.set(std::string(storeCause ? kSecretStoreWaitText : kRefreshRetryText));
  scheduleRefreshRetry(generation);
}

void HostAppModel::scheduleRefreshRetry(std::uint64_t generation) {
  thread_.check();
  if (!authenticationGeneration_.isCurrent(generation)) return;
  tokenRefreshTask.get().cancel();
  const std::int64_t n = tokenRefreshRetryCount.get();
  // The shift is clamped to 5, so a growing count cannot overflow it: count 0 gives 2 s, 3 gives
  // 16 s, 5 and above give 64 s, cut to 60.
  const std::int64_t delay = std::min<std::int64_t>(std::int64_t{2} << std::clamp<std::int64_t>(n, 0, 5),
                                                    kLongestRetrySeconds);
  tokenRefreshRetryCount.mutate([](std::int64_t& count) { ++count; });
  tokenRefreshTask.set(TaskHandle::start(runTokenRefresh(std::chrono::seconds(delay), generation, true), executor_));
}

Task<void> HostAppModel::adoptStoredPair(std::uint64_t generation, StoredTokens pair) {
  const std::stop_token stop = co_await runtime::currentStopToken();
  if (stop.stop_requested() || !authenticationGeneration_.isCurrent(generation)) co_return;
  // The client gets the token before the pair is saved, under the same generation as the adoption.
  api_->setAccessToken(pair.accessToken, generation);
  Task<runtime::Result<void, CredentialFailure>> adopting = adoptCredential(pair, generation, stop);
  const runtime::Result<void, CredentialFailure> adopted = co_await adopting;
  if (!adopted) {
    // The retry keeps this generation's number, which stays current after the `finish` below.
    if (!stop.stop_requested() && authenticationGeneration_.isCurrent(generation)) scheduleRefreshRetry(generation);
    if (authenticationGeneration_.isCurrent(generation)) {
      authenticationGeneration_.finish(generation);
      evaluatePresence(Trigger::stateChanged);
    }
    co_return;
  }
  isPaired.set(true);
  pairingError.set(std::nullopt);
  evaluatePresence(Trigger::credentialRefreshed);
  Task<void> checking = runReadinessCheck();
  co_await checking;
  if (authenticationGeneration_.isCurrent(generation)) {
    authenticationGeneration_.finish(generation);
    evaluatePresence(Trigger::stateChanged);
  }
}

void HostAppModel::expireRegistration() {
  thread_.check();
  // A new generation first, so a refresh or adoption still waiting cannot store its pair after the
  // removal below.
  const std::uint64_t g = beginAuthenticationTransition();
  tokenRefreshRetryCount.set(0);
  const std::optional<runtime::Uuid> session = activeSessionID.get();
  const session::SessionLifecycleAuthority lifecycle = sessionLifecycle.get();
  // A lifecycle generation of 0 yields no token to end a session with, so `endSession` is skipped.
  if (session && lifecycle.generation() != 0) {
    endSession(*session, session::SessionLifecycleAuthority::Token{lifecycle.generation()}, false);
  }
  tokenVault_->remove();
  // The client drops its token and any refresh in flight.
  api_->setAccessToken(std::nullopt, g);
  isPaired.set(false);
  pairingError.set(std::string(kRegistrationExpiredText));
  // Presence stays closed until the transition is finished, hence the second evaluation after this
  // line.
  authenticationGeneration_.finish(g);
  evaluatePresence(Trigger::stateChanged);
}

Task<runtime::Result<void, CredentialFailure>> HostAppModel::settlePendingRefresh(std::uint64_t previousGeneration,
                                                                                  std::uint64_t generation) {
  Task<CloudResult<std::optional<RefreshedTokens>>> waiting = api_->awaitPendingRefresh(previousGeneration);
  CloudResult<std::optional<RefreshedTokens>> reply = co_await waiting;
  const std::stop_token stop = co_await runtime::currentStopToken();
  const bool overtaken = stop.stop_requested() || !authenticationGeneration_.isCurrent(generation);
  if (!reply) {
    // Other failures of the old refresh count as settled: it brought no pair, so the caller can go
    // on with the stored one.
    if (reply.error().isCancellation() || overtaken) co_return runtime::fail(CredentialFailure::cancellation());
    co_return runtime::Result<void, CredentialFailure>();
  }
  if (overtaken) co_return runtime::fail(CredentialFailure::cancellation());
  // Empty when the wait brought no new pair; the vault is then left as it is.
  if (*reply) {
    Task<runtime::Result<void, TokenVaultError>> saving = tokenVault_->save(storedFrom(**reply));
    const runtime::Result<void, TokenVaultError> saved = co_await saving;
    if (!saved) co_return runtime::fail(CredentialFailure::fromVault(saved.error()));
  }
  co_return runtime::Result<void, CredentialFailure>();
}

bool HostAppModel::resumeStoredCredential(std::uint64_t previousGeneration, std::uint64_t generation,
                                          bool hasStoredPair) {
  thread_.check();
  // A task already in `tokenRefreshTask` is not replaced; the slot holds one piece of refresh work
  // at a time.
  if (!authenticationGeneration_.isCurrent(generation) || tokenRefreshTask.get()) return false;
  if (!hasStoredPair) return false;
  tokenRefreshTask.set(TaskHandle::start(resumeCredential(previousGeneration, generation), executor_));
  return true;
}

Task<void> HostAppModel::resumeCredential(std::uint64_t previousGeneration, std::uint64_t generation) {
  const std::stop_token stop = co_await runtime::currentStopToken();
  if (stop.stop_requested() || !authenticationGeneration_.isCurrent(generation)) co_return;
  // The old refresh has to end before the vault is read, or the pair loaded below could be one it
  // is about to replace. The result is dropped because the checks and the load that follow decide.
  Task<runtime::Result<void, CredentialFailure>> settling = settlePendingRefresh(previousGeneration, generation);
  (void)co_await settling;
  if (!stop.stop_requested() && authenticationGeneration_.isCurrent(generation)) {
    Task<TokenVault::Loaded> loading = tokenVault_->load();
    const TokenVault::Loaded loaded = co_await loading;
    if (loaded.tokens && !stop.stop_requested() && authenticationGeneration_.isCurrent(generation)) {
      api_->setAccessToken(loaded.tokens->accessToken, generation);
      Task<runtime::Result<void, CredentialFailure>> adopting = adoptCredential(*loaded.tokens, generation, stop);
      const runtime::Result<void, CredentialFailure> adopted = co_await adopting;
      if (adopted) {
        evaluatePresence(Trigger::credentialRefreshed);
      } else if (!stop.stop_requested() && authenticationGeneration_.isCurrent(generation)) {
        scheduleRefreshRetry(generation);
      }
    }
  }
  // Reached with or without a stored pair and after a failed adoption too, so
  // `isUpdatingRegistration` does not stay set while this generation is current.
  finishCredentialResume(generation);
}

void HostAppModel::finishCredentialResume(std::uint64_t generation) {
  thread_.check();
  // An overtaken generation must not clear the updating flag, which may now belong to a newer
  // registration change.
  if (!authenticationGeneration_.isCurrent(generation)) return;
  authenticationGeneration_.finish(generation);
  isUpdatingRegistration.set(false);
  evaluatePresence(Trigger::stateChanged);
}

}  // namespace vesk::host
