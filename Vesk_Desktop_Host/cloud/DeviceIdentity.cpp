/*
 * Loads or creates the device identifier and signing key in a secret store, and uses the key to
 * publish a JWK and sign offers. Each part is read first, and a new one is made only when the
 * store has answered that no usable item exists. New parts are written before they are returned,
 * so an identity in use is also one that was stored. The synchronous functions do the work, and
 * the coroutine overloads run those same functions on the store's queue with a time budget.
 */
#include "Vesk_Desktop_Host/cloud/DeviceIdentity.h"

#include <array>
#include <string>

#include "core/runtime/Logger.h"
#include "core/session/signaling/SignalingIntegrity.h"

namespace vesk::host {
namespace {

using namespace platform::secrets;
using platform::crypto::CryptoError;
using platform::crypto::P256SigningKey;

const runtime::Logger& log() {
  static const runtime::Logger logger("DeviceIdentity");
  return logger;
}

// Both items share one service and differ by account: prefix "dev.vesk.host" with suffix
// ".device-id" gives "dev.vesk.host.device-id". Changing either part makes existing items
// unfindable, which looks like a new device.
SecretKey itemKey(std::string_view accountPrefix, std::string_view suffix) {
  return {std::string(DeviceIdentity::kService), std::string(accountPrefix) + std::string(suffix)};
}

// One stored item: its bytes, none when there is no usable item (absent or empty), or the
// store's status when the store could not answer. Telling "could not answer" from "absent"
// keeps a locked store from looking like a device that was never registered.
struct ItemRead {
  SecretStatus status = kSecretItemNotFound;
  std::optional<std::vector<std::uint8_t>> data;
  // Not found counts as an answer, so callers go on to make the item; with any other status they
  // must stop before writing.
  bool failed() const { return status != kSecretSuccess && status != kSecretItemNotFound; }
};

ItemRead readIdentityItem(SecretStore& store, const SecretKey& key) {
  SecretReadResult read = store.read(key);
  if (read.status != kSecretSuccess) return {read.status, std::nullopt};
  // An empty item is reported as not found even though it exists, which the later write can handle
  // because it tries an update before an add.
  if (read.data.empty()) return {kSecretItemNotFound, std::nullopt};
  return {kSecretSuccess, std::move(read.data)};
}

// Update in place; add when there is no item; update once more when another writer added it
// between the two.
SecretStatus writeIdentityItem(SecretStore& store, const SecretKey& key, const std::vector<std::uint8_t>& data) {
  SecretStatus status = store.update(key, data);
  if (status == kSecretItemNotFound) {
    status = store.add(key, data);
    if (status == kSecretDuplicateItem) status = store.update(key, data);
  }
  return status;
}

// Logs the account and status without any item bytes, and builds the error that both load
// functions return before they write anything.
DeviceIdentityError unreadable(const SecretKey& key, SecretStatus status) {
  log().error("device_identity_read_failed account=%{public}s status=%ld", key.account.c_str(),
              static_cast<long>(status));
  return DeviceIdentityError::keychain(status, "The secret store could not read " + key.account + " (status " +
                                                   std::to_string(status) + ")");
}

// Draws 16 random bytes for the UUID. A failed draw ends the call, since the array would otherwise
// still hold its initial zeros and give a predictable identifier.
DeviceIdentity::Outcome<runtime::Uuid> randomUuid() {
  std::array<std::uint8_t, 16> random{};
  auto filled = platform::crypto::randomBytes(random);
  if (!filled) return runtime::fail(DeviceIdentityError::keyStore(filled.error(), "No random bytes for a UUID"));
  return runtime::Uuid::fromRandomBytes(random);
}

// The stored form is the 36-character upper-case text, which loadOrCreateDeviceID parses back on
// the next load.
std::vector<std::uint8_t> uuidText(const runtime::Uuid& id) {
  const std::string text = id.uppercaseString();
  return {text.begin(), text.end()};
}

// Returns the stored identifier if it parses. Otherwise it makes one and returns it only after the
// store accepts it, so that no caller registers an identifier that is gone after a restart.
DeviceIdentity::Outcome<runtime::Uuid> loadOrCreateDeviceID(SecretStore& store, std::string_view accountPrefix) {
  const SecretKey key = itemKey(accountPrefix, DeviceIdentity::kDeviceIDSuffix);
  const ItemRead read = readIdentityItem(store, key);
  if (read.failed()) return runtime::fail(unreadable(key, read.status));
  if (read.data) {
    // Only ASCII hexadecimal digits and hyphens parse, so valid UTF-8 is implied.
    const std::string text(read.data->begin(), read.data->end());
    if (std::optional<runtime::Uuid> stored = runtime::Uuid::parse(text)) return *stored;
    // Only the length is logged. Control then falls through to the same creation path as for an
    // absent item, and the write replaces the unusable text.
    log().notice("device_identifier_replaced bytes=%lu", static_cast<unsigned long>(read.data->size()));
  }
  auto fresh = randomUuid();
  if (!fresh) return fresh;
  const SecretStatus status = writeIdentityItem(store, key, uuidText(*fresh));
  if (status != kSecretSuccess) {
    log().error("device_identifier_write_failed status=%ld", static_cast<long>(status));
    return runtime::fail(DeviceIdentityError::deviceIdentifierCouldNotBePersisted());
  }
  return fresh;
}

// Unlike the identifier, a stored key that does not parse ends the call. A new key is generated,
// exported and written in that order, and a refused write discards it, so a key that could not be
// kept is never handed out.
DeviceIdentity::Outcome<P256SigningKey> loadOrCreateKey(SecretStore& store, std::string_view accountPrefix) {
  const SecretKey key = itemKey(accountPrefix, DeviceIdentity::kKeySuffix);
  const ItemRead read = readIdentityItem(store, key);
  if (read.failed()) return runtime::fail(unreadable(key, read.status));
  if (read.data) {
    auto restored = P256SigningKey::fromPkcs8(*read.data);
    if (!restored) {
      // The stored key stays: replacing it would lose the registration for good.
      log().error("device_key_restore_failed bytes=%lu", static_cast<unsigned long>(read.data->size()));
      return runtime::fail(DeviceIdentityError::keyStore(restored.error(), "The stored signing key cannot be restored"));
    }
    return std::move(restored).value();
  }

  auto made = P256SigningKey::generate();
  if (!made) return runtime::fail(DeviceIdentityError::keyStore(made.error(), "A signing key could not be made"));
  auto der = made->pkcs8();
  if (!der) return runtime::fail(DeviceIdentityError::keyStore(der.error(), "The signing key could not be exported"));
  const SecretStatus status = writeIdentityItem(store, key, *der);
  // Overwrites the exported private key before looking at `status`, so that the refused and the
  // successful write both pass through this step.
  std::fill(der->begin(), der->end(), std::uint8_t{0});
  if (status != kSecretSuccess) {
    log().error("device_key_write_failed status=%ld", static_cast<long>(status));
    return runtime::fail(DeviceIdentityError::keychain(
        status, "The secret store refused the signing key (status " + std::to_string(status) + ")"));
  }
  log().notice("device_key_created");
  return std::move(made).value();
}

}  // namespace

DeviceIdentity::Outcome<DeviceIdentity::Shared> DeviceIdentity::loadOrCreateIdentity(SecretStore& store,
                                                                                      std::string_view accountPrefix) {
  // The identifier is settled and stored before the key is touched. If the key then fails, the
  // next call finds the same identifier and has only the key left to make.
  auto deviceID = loadOrCreateDeviceID(store, accountPrefix);
  if (!deviceID) return runtime::fail(deviceID.error());
  auto key = loadOrCreateKey(store, accountPrefix);
  if (!key) return runtime::fail(key.error());
  return Shared(std::make_shared<const DeviceIdentity>(*deviceID, KeyMaterial(std::move(key).value())));
}

DeviceIdentity::Outcome<DeviceIdentity::Shared> DeviceIdentity::resetDeviceIdentifier(SecretStore& store,
                                                                                       std::string_view accountPrefix) {
  // The old identifier is neither read nor checked, so a reset also works when the stored text is
  // damaged.
  auto fresh = randomUuid();
  if (!fresh) return runtime::fail(fresh.error());
  const SecretKey key = itemKey(accountPrefix, kDeviceIDSuffix);
  const SecretStatus status = writeIdentityItem(store, key, uuidText(*fresh));
  if (status != kSecretSuccess) {
    log().error("device_identifier_reset_failed status=%ld", static_cast<long>(status));
    return runtime::fail(DeviceIdentityError::keychain(
        status, "The secret store refused the new device identifier (status " + std::to_string(status) + ")"));
  }
  // Reads the new identifier back and loads the key, making one if none is stored. If the key
  // fails here, the new identifier stays in the store all the same.
  return loadOrCreateIdentity(store, accountPrefix);
}

session::P256PublicJWK DeviceIdentity::publicKeyJWK() const {
  const platform::crypto::P256PublicKey& publicKey = key_.signingKey().publicKey();
  // Each coordinate is encoded on its own: 32 bytes are 256 bits, and at 6 bits a character that
  // takes 43 characters without padding.
  return session::P256PublicJWK::make(base64URLEncode(publicKey.x()), base64URLEncode(publicKey.y()));
}

DeviceIdentity::Outcome<std::string> DeviceIdentity::signChallenge(const runtime::Uuid& sessionID,
                                                                   std::string_view sdpHash,
                                                                   std::string_view dtlsFingerprint) const {
  const std::string signedString = session::SignalingIntegrity::signedString(sessionID, sdpHash, dtlsFingerprint);
  // The span borrows the characters of `signedString`, which therefore has to live until signRaw
  // returns.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(signedString.data()),
                                            signedString.size());
  auto signature = key_.signingKey().signRaw(bytes);
  if (!signature) return runtime::fail(DeviceIdentityError::keyStore(signature.error(), "The offer could not be signed"));
  // The raw signature is 64 bytes, or 512 bits, which gives 86 characters at 6 bits each.
  return base64URLEncode(*signature);
}

std::string DeviceIdentity::base64URLEncode(std::span<const std::uint8_t> bytes) {
  return session::SignalingIntegrity::base64URLEncode(bytes);
}

namespace {

// Built before the work starts and passed along with it, as the result to give when the store does
// not answer within the budget.
DeviceIdentity::Outcome<DeviceIdentity::Shared> unansweredIdentity() {
  return runtime::fail(DeviceIdentityError::keychain(platform::secrets::kSecretNotAvailable,
                                                     "The secret store did not answer in time"));
}

}  // namespace

runtime::Task<DeviceIdentity::Outcome<DeviceIdentity::Shared>> DeviceIdentity::loadOrCreateIdentity(
    platform::secrets::QueuedSecretStore& store, std::string accountPrefix) {
  // The work holds its own copy of the prefix, so it does not depend on this coroutine's frame.
  // `direct` is a plain SecretStore, which selects the synchronous overload instead of calling
  // this one again.
  std::function<Outcome<Shared>(SecretStore&)> work = [accountPrefix](SecretStore& direct) {
    return loadOrCreateIdentity(direct, accountPrefix);
  };
  runtime::Task<Outcome<Shared>> making = store.call<Outcome<Shared>>(
      std::move(work), unansweredIdentity(), platform::secrets::QueuedSecretStore::kReadBudget, "device_identity_load");
  Outcome<Shared> made = co_await making;
  co_return made;
}

runtime::Task<DeviceIdentity::Outcome<DeviceIdentity::Shared>> DeviceIdentity::resetDeviceIdentifier(
    platform::secrets::QueuedSecretStore& store, std::string accountPrefix) {
  // The write and the following load form one piece of work, so the whole reset shares a single
  // budget and a single result.
  std::function<Outcome<Shared>(SecretStore&)> work = [accountPrefix](SecretStore& direct) {
    return resetDeviceIdentifier(direct, accountPrefix);
  };
  runtime::Task<Outcome<Shared>> renewing = store.call<Outcome<Shared>>(
      std::move(work), unansweredIdentity(), platform::secrets::QueuedSecretStore::kWriteBudget,
      "device_identity_reset");
  Outcome<Shared> renewed = co_await renewing;
  co_return renewed;
}

}  // namespace vesk::host
