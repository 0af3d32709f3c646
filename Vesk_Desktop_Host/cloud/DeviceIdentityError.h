#pragma once

#include <string>

#include "platform/crypto/Crypto.h"
#include "platform/secrets/SecretStore.h"

namespace vesk::host {

// Why the device identity could not be loaded, made or used. The description never holds key
// material.
struct DeviceIdentityError {
  enum class Kind {
    // Storing a freshly made device identifier failed (the store's status is dropped).
    deviceIdentifierCouldNotBePersisted,
    // The signing key could not be made, restored from its stored form, or used.
    keyStore,
    // The secret store refused a read or a write; `status` is its keychain status. A store that
    // could not be asked at all (locked, no Secret Service) ends up here too, never as "empty".
    keychain,
  };

  Kind kind = Kind::keychain;
  platform::crypto::CryptoError cryptoError = platform::crypto::CryptoError::libraryFailure;  // for `keyStore`
  platform::secrets::SecretStatus status = 0;                                                 // for `keychain`
  std::string description;

  static DeviceIdentityError deviceIdentifierCouldNotBePersisted() {
    return {Kind::deviceIdentifierCouldNotBePersisted, {}, 0, "The device identifier could not be stored"};
  }
  static DeviceIdentityError keyStore(platform::crypto::CryptoError error, std::string description) {
    return {Kind::keyStore, error, 0, std::move(description)};
  }
  static DeviceIdentityError keychain(platform::secrets::SecretStatus status, std::string description) {
    return {Kind::keychain, {}, status, std::move(description)};
  }
};

}  // namespace vesk::host
