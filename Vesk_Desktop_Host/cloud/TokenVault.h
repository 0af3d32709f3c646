#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/cloud/StoredTokens.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/secrets/QueuedSecretStore.h"
#include "platform/secrets/SecretStore.h"

namespace vesk::host {

// Why a pair could not be saved. `status` is the secret store's status (keychain codes) for
// `keychain`, 0 for `encoding`. The description never contains a token.
struct TokenVaultError {
  enum class Kind { encoding, keychain };
  Kind kind = Kind::keychain;
  platform::secrets::SecretStatus status = 0;
  std::string description;
};

// Keeps the host's token pair in one secret-store item (service and account given at
// construction: "Vesk.Authentication" / "mac" in the host), so that the host stays registered
// across restarts. It stores, reads and deletes the pair as a whole and holds no token in
// memory. Used on the main thread only; each operation runs on the secret store's own queue and
// is awaited suspended, so a store that does not answer never holds the main thread: after its
// budget the operation ends as for a store that cannot be asked (`unavailable`).
class TokenVault {
 public:
  enum class LoadStatus {
    found,
    notFound,     // no item: the host is not registered
    unavailable,  // the store could not be asked (no Secret Service, locked): not the same as empty
    failed,       // the store reported another error
    corrupt       // the item's data is not a stored token pair
  };
  // `tokens` is present only for `found`. Every other status gives no pair; `unavailable` lets
  // the caller keep its registration instead of treating the store as empty.
  struct Loaded {
    std::optional<StoredTokens> tokens;
    LoadStatus status = LoadStatus::notFound;
  };

  // `store` is borrowed and outlives the vault.
  TokenVault(platform::secrets::QueuedSecretStore& store, std::string account, std::string service);
  TokenVault(const TokenVault&) = delete;
  TokenVault& operator=(const TokenVault&) = delete;

  const std::string& account() const { return account_; }
  const std::string& service() const { return service_; }

  runtime::Task<Loaded> load();
  // Replaces the stored pair: update, add when the update finds no item, and update once more
  // when the add meets an item a concurrent writer just added. The three steps run as one call
  // on the store's queue. A store that does not answer in time fails it with the store's
  // "not available" status.
  runtime::Task<runtime::Result<void, TokenVaultError>> save(StoredTokens tokens);
  // Queues the deletion of the item without waiting for it; it runs before any later operation
  // of the vault. A missing item is not an error and nothing is reported; a store that refuses
  // the delete is logged (without any secret).
  void remove();
  // Deletes the item and waits for the store's answer: kSecretSuccess, kSecretItemNotFound (there
  // was none), or the store's failure (kSecretNotAvailable when it did not answer in time).
  runtime::Task<platform::secrets::SecretStatus> erase();

  // The same operations made directly on a store, on the caller's thread.
  static Loaded loadFrom(platform::secrets::SecretStore& store, const platform::secrets::SecretKey& key);
  static runtime::Result<void, TokenVaultError> saveTo(platform::secrets::SecretStore& store,
                                                       const platform::secrets::SecretKey& key,
                                                       const StoredTokens& tokens);
  static void removeFrom(platform::secrets::SecretStore& store, const platform::secrets::SecretKey& key);

 private:
  platform::secrets::SecretKey key() const { return {service_, account_}; }

  platform::secrets::QueuedSecretStore& store_;
  std::string account_;
  std::string service_;
  runtime::ThreadChecker thread_;
};

const char* tokenVaultLoadStatusName(TokenVault::LoadStatus status);

}  // namespace vesk::host
