/*
 * Moves a token pair between its callers and one item of a secret store. The member functions
 * check the thread, copy the item's key and hand a piece of work to the queued store; the static
 * functions do the reading, writing and deleting on whichever thread runs that work. `load`,
 * `save` and `erase` suspend until an answer or a prepared fallback arrives, while `remove` posts
 * its work and returns. Store statuses are translated on the way back, so that a missing item, an
 * unreachable store and damaged data stay distinct.
 */
#include "Vesk_Desktop_Host/cloud/TokenVault.h"

#include "core/runtime/Logger.h"

namespace vesk::host {
namespace {

using namespace platform::secrets;

const runtime::Logger& log() {
  static const runtime::Logger logger("TokenVault");
  return logger;
}

}  // namespace

TokenVault::TokenVault(QueuedSecretStore& store, std::string account, std::string service)
    : store_(store), account_(std::move(account)), service_(std::move(service)) {}

runtime::Task<TokenVault::Loaded> TokenVault::load() {
  thread_.check();
  const SecretKey item = key();
  // The lambda captures a copy of the key and no `this`, because it runs on the store's queue and
  // must not touch the vault's members from there.
  std::function<Loaded(SecretStore&)> work = [item](SecretStore& store) { return loadFrom(store, item); };
  // The second argument is the answer used when the budget runs out. It says `unavailable` and not
  // `notFound`, so a slow store is not mistaken for a host that was never registered.
  runtime::Task<Loaded> loading = store_.call<Loaded>(std::move(work), Loaded{std::nullopt, LoadStatus::unavailable},
                                                      QueuedSecretStore::kReadBudget, "token_vault_load");
  Loaded loaded = co_await loading;
  co_return loaded;
}

runtime::Task<runtime::Result<void, TokenVaultError>> TokenVault::save(StoredTokens tokens) {
  thread_.check();
  const SecretKey item = key();
  using Saved = runtime::Result<void, TokenVaultError>;
  // Built beforehand as the result for a store that misses the write budget. It has the same form
  // as a refusal by the store, so the caller needs no separate timeout case.
  Saved unanswered = runtime::fail(TokenVaultError{TokenVaultError::Kind::keychain, kSecretNotAvailable,
                                                   "The secret store did not answer in time"});
  std::function<Saved(SecretStore&)> work = [item, tokens](SecretStore& store) { return saveTo(store, item, tokens); };
  runtime::Task<Saved> saving =
      store_.call<Saved>(std::move(work), std::move(unanswered), QueuedSecretStore::kWriteBudget, "token_vault_save");
  Saved saved = co_await saving;
  co_return saved;
}

void TokenVault::remove() {
  thread_.check();
  const SecretKey item = key();
  store_.post([item](SecretStore& store) { removeFrom(store, item); });
}

runtime::Task<SecretStatus> TokenVault::erase() {
  thread_.check();
  const SecretKey item = key();
  // Unlike `removeFrom`, this hands the status back. A missing item is not logged as a failure,
  // yet the caller still sees kSecretItemNotFound and can tell it from a real deletion.
  std::function<SecretStatus(SecretStore&)> work = [item](SecretStore& store) {
    const SecretStatus status = store.remove(item);
    if (status != kSecretSuccess && status != kSecretItemNotFound) {
      log().error("token_vault_delete_failed status=%ld", static_cast<long>(status));
    }
    return status;
  };
  runtime::Task<SecretStatus> erasing =
      store_.call<SecretStatus>(std::move(work), kSecretNotAvailable, QueuedSecretStore::kWriteBudget, "token_vault_delete");
  const SecretStatus erased = co_await erasing;
  co_return erased;
}

// The order of the tests matters: a missing item and an unavailable store are picked out first, so
// that `failed` is left for the remaining errors.
TokenVault::Loaded TokenVault::loadFrom(SecretStore& store, const SecretKey& key) {
  const SecretReadResult read = store.read(key);
  if (read.status == kSecretItemNotFound) return {std::nullopt, LoadStatus::notFound};
  if (isUnavailable(read.status)) {
    log().error("token_vault_load_unavailable status=%ld", static_cast<long>(read.status));
    return {std::nullopt, LoadStatus::unavailable};
  }
  if (read.status != kSecretSuccess) {
    log().error("token_vault_load_failed status=%ld", static_cast<long>(read.status));
    return {std::nullopt, LoadStatus::failed};
  }
  // An item that exists but holds no bytes counts as damaged, not as absent.
  if (read.data.empty()) return {std::nullopt, LoadStatus::corrupt};
  std::optional<StoredTokens> tokens = StoredTokens::decode(read.data);
  if (!tokens) {
    log().error("token_vault_load_corrupt bytes=%lu", static_cast<unsigned long>(read.data.size()));
    return {std::nullopt, LoadStatus::corrupt};
  }
  return {std::move(tokens), LoadStatus::found};
}

runtime::Result<void, TokenVaultError> TokenVault::saveTo(SecretStore& store, const SecretKey& key,
                                                          const StoredTokens& tokens) {
  // Encoding comes before any store call, so a pair that cannot be encoded leaves the stored item
  // as it was.
  auto encoded = tokens.encode();
  if (!encoded) return runtime::fail(TokenVaultError{TokenVaultError::Kind::encoding, 0, encoded.error()});
  const std::vector<std::uint8_t>& data = encoded.value();

  // Update goes first because replacing an existing pair then takes one call. In the longest path
  // the statuses run: update gives not found, add gives duplicate, the second update succeeds, and
  // the save succeeds.
  SecretStatus status = store.update(key, data);
  if (status == kSecretItemNotFound) {
    status = store.add(key, data);
    // Another writer added the item between our update and add: replace its data.
    if (status == kSecretDuplicateItem) status = store.update(key, data);
  }
  // Judges the last call made, whichever of the three it was. If the item vanishes again before
  // the second update, the save fails with not found; there is no further round.
  if (status != kSecretSuccess) {
    log().error("token_vault_save_failed status=%ld", static_cast<long>(status));
    return runtime::fail(TokenVaultError{TokenVaultError::Kind::keychain, status,
                                         "The secret store refused the token pair (status " +
                                             std::to_string(status) + ")"});
  }
  return {};
}

void TokenVault::removeFrom(SecretStore& store, const SecretKey& key) {
  const SecretStatus status = store.remove(key);
  if (status != kSecretSuccess && status != kSecretItemNotFound) {
    log().error("token_vault_delete_failed status=%ld", static_cast<long>(status));
  }
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a status is added. The final return covers values outside the enumeration.
const char* tokenVaultLoadStatusName(TokenVault::LoadStatus status) {
  switch (status) {
    case TokenVault::LoadStatus::found: return "found";
    case TokenVault::LoadStatus::notFound: return "notFound";
    case TokenVault::LoadStatus::unavailable: return "unavailable";
    case TokenVault::LoadStatus::failed: return "failed";
    case TokenVault::LoadStatus::corrupt: return "corrupt";
  }
  return "unknown";
}

}  // namespace vesk::host
