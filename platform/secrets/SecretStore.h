#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::platform::secrets {

// Status codes of a secret-store operation. They keep the values of the keychain's result
// codes so that callers can apply the keychain's update/add/duplicate protocol unchanged and
// report a failure with its numeric status.
using SecretStatus = std::int32_t;
inline constexpr SecretStatus kSecretSuccess = 0;
inline constexpr SecretStatus kSecretItemNotFound = -25300;
inline constexpr SecretStatus kSecretDuplicateItem = -25299;
// The store cannot be reached (no Secret Service, no session bus).
inline constexpr SecretStatus kSecretNotAvailable = -25291;
// The store exists but is locked (collection not unlocked, prompt needed).
inline constexpr SecretStatus kSecretInteractionNotAllowed = -25308;
// Any other failure of the store.
inline constexpr SecretStatus kSecretInternalError = -26276;

// True when the status means "the store could not be asked", which is never the same as
// "there is no such item": a caller must not treat an unreadable store as an empty one.
inline bool isUnavailable(SecretStatus status) {
  return status == kSecretNotAvailable || status == kSecretInteractionNotAllowed;
}

// One generic-password item is named by its service and account; there is at most one item
// for a pair.
struct SecretKey {
  std::string service;
  std::string account;
};

struct SecretReadResult {
  SecretStatus status = kSecretItemNotFound;
  std::vector<std::uint8_t> data;  // the item's bytes when status is kSecretSuccess
};

// The keychain stand-in: generic-password items holding opaque bytes. Calls are synchronous
// and may block for as long as the store's IPC does (a session bus that does not answer holds a
// call for up to the bus's own timeout), so the host makes them only through QueuedSecretStore,
// on a thread of the store's own; one call runs at a time.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  virtual SecretReadResult read(const SecretKey& key) = 0;
  // Adds a new item; kSecretDuplicateItem when one already exists.
  virtual SecretStatus add(const SecretKey& key, const std::vector<std::uint8_t>& data) = 0;
  // Replaces the data of the existing item; kSecretItemNotFound when there is none.
  virtual SecretStatus update(const SecretKey& key, const std::vector<std::uint8_t>& data) = 0;
  // Removes the item; kSecretItemNotFound when there is none.
  virtual SecretStatus remove(const SecretKey& key) = 0;

  // Ends a call in progress as soon as the store can, and makes every later call fail at once
  // with kSecretNotAvailable: the process is quitting and must not wait for the store. Any
  // thread.
  virtual void interrupt() {}
};

// The Secret Service (libsecret) store of the user's session: items live in the default
// collection under this application's schema. Fails with kSecretNotAvailable, never crashes,
// when no session bus or Secret Service is reachable.
std::unique_ptr<SecretStore> makeSecretServiceStore();

}  // namespace vesk::platform::secrets
