#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Vesk_Desktop_Host/cloud/DeviceIdentityError.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "core/runtime/Uuid.h"
#include "core/session/signaling/P256PublicJWK.h"
#include "platform/crypto/Crypto.h"
#include "platform/secrets/QueuedSecretStore.h"
#include "platform/secrets/SecretStore.h"

namespace vesk::host {

// The private signing key of the device. This host has no hardware key store, so the key is a
// software P-256 key held in memory; its persistent form is PKCS#8 DER, kept only in the secret
// store.
class KeyMaterial {
 public:
  enum class Kind { software };

  explicit KeyMaterial(platform::crypto::P256SigningKey key) : key_(std::move(key)) {}

  Kind kind() const { return Kind::software; }
  const platform::crypto::P256SigningKey& signingKey() const { return key_; }

 private:
  platform::crypto::P256SigningKey key_;
};

// What makes this computer recognisable to the service and to the tablet: a device identifier
// and a P-256 signing key, both kept in the secret store under the service "Vesk.DeviceIdentity"
// so that they survive restarts. The public half is published as a JWK with a pairing claim, and
// every offer of a session is signed with the key.
//
// An identity is immutable and shared by reference. Creating or replacing one talks to the
// secret store: the host does it through the store's queue (the overloads taking a
// QueuedSecretStore), awaited suspended.
class DeviceIdentity {
 public:
  using Shared = std::shared_ptr<const DeviceIdentity>;
  template <class T>
  using Outcome = runtime::Result<T, DeviceIdentityError>;

  static constexpr std::string_view kService = "Vesk.DeviceIdentity";
  static constexpr std::string_view kHostAccountPrefix = "dev.vesk.host";
  static constexpr std::string_view kDeviceIDSuffix = ".device-id";
  static constexpr std::string_view kKeySuffix = ".secure-enclave";

  // Reads the identity kept under `accountPrefix`, making and storing whatever part is missing.
  // A stored identifier that is not a UUID is replaced. A stored key that cannot be restored is
  // an error (the stored key stays; no new one is made). A store that cannot be read (locked, no
  // Secret Service) is an error too, so that a registration is never overwritten with a new
  // identifier or key. `store` is only used during the call.
  static Outcome<Shared> loadOrCreateIdentity(platform::secrets::SecretStore& store, std::string_view accountPrefix);
  // Stores a fresh device identifier and returns the identity with it and the existing key.
  static Outcome<Shared> resetDeviceIdentifier(platform::secrets::SecretStore& store, std::string_view accountPrefix);
  // The two above, run on the store's queue and awaited suspended. A store that does not answer
  // within the budget gives the keychain error of a store that cannot be asked
  // (kSecretNotAvailable), so that no new identity is made in place of an unreadable one.
  static runtime::Task<Outcome<Shared>> loadOrCreateIdentity(platform::secrets::QueuedSecretStore& store,
                                                             std::string accountPrefix);
  static runtime::Task<Outcome<Shared>> resetDeviceIdentifier(platform::secrets::QueuedSecretStore& store,
                                                              std::string accountPrefix);

  DeviceIdentity(runtime::Uuid deviceID, KeyMaterial key) : deviceID_(deviceID), key_(std::move(key)) {}
  DeviceIdentity(const DeviceIdentity&) = delete;
  DeviceIdentity& operator=(const DeviceIdentity&) = delete;

  const runtime::Uuid& deviceID() const { return deviceID_; }
  const KeyMaterial& key() const { return key_; }

  // The public key as a JWK: "EC", "P-256", and the 32-byte coordinates in base64url (43
  // characters each).
  session::P256PublicJWK publicKeyJWK() const;
  // The signature of an offer: ECDSA P-256 with SHA-256 over "<session UUID upper case>.<sdpHash>.
  // <dtlsFingerprint>", raw r ‖ s in base64url (86 characters).
  Outcome<std::string> signChallenge(const runtime::Uuid& sessionID, std::string_view sdpHash,
                                     std::string_view dtlsFingerprint) const;

  static std::string base64URLEncode(std::span<const std::uint8_t> bytes);

 private:
  runtime::Uuid deviceID_;
  KeyMaterial key_;
};

}  // namespace vesk::host
