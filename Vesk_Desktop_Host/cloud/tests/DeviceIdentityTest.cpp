#include "Vesk_Desktop_Host/cloud/DeviceIdentity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/session/signaling/SignalingIntegrity.h"
#include "platform/crypto/OpenSslSignalingCrypto.h"
#include "platform/secrets/MemorySecretStore.h"

namespace vesk::host {
namespace {

using namespace platform::secrets;
using Operation = MemorySecretStore::Operation;

const SecretKey kIDItem{"Vesk.DeviceIdentity", "dev.vesk.host.device-id"};
const SecretKey kKeyItem{"Vesk.DeviceIdentity", "dev.vesk.host.secure-enclave"};
const std::string kPrefix = "dev.vesk.host";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

const std::string kSDP =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "a=fingerprint:sha-256 "
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";

// A memory store with faults aimed at one account: a read status, or another writer that adds
// the item just before our add.
class AccountFaultStore final : public SecretStore {
 public:
  MemorySecretStore memory;
  std::pair<std::string, SecretStatus> readFault{"", kSecretSuccess};
  std::string raceAddOf;

  SecretReadResult read(const SecretKey& key) override {
    if (key.account == readFault.first) {
      (void)memory.read(key);
      return {readFault.second, {}};
    }
    return memory.read(key);
  }
  SecretStatus add(const SecretKey& key, const std::vector<std::uint8_t>& data) override {
    if (key.account == raceAddOf) {
      raceAddOf.clear();
      memory.put(key, bytes("the other writer's data"));
    }
    return memory.add(key, data);
  }
  SecretStatus update(const SecretKey& key, const std::vector<std::uint8_t>& data) override {
    return memory.update(key, data);
  }
  SecretStatus remove(const SecretKey& key) override { return memory.remove(key); }
};

class DeviceIdentityTest : public ::testing::Test {
 protected:
  DeviceIdentity::Shared create() {
    auto created = DeviceIdentity::loadOrCreateIdentity(store, kPrefix);
    EXPECT_TRUE(created.ok());
    return created.ok() ? created.value() : nullptr;
  }
  DeviceIdentityError failure() {
    auto created = DeviceIdentity::loadOrCreateIdentity(store, kPrefix);
    EXPECT_FALSE(created.ok());
    return created.ok() ? DeviceIdentityError{} : created.error();
  }
  std::size_t writes() const {
    const std::vector<MemorySecretStore::Call> calls = store.calls();
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const auto& call) {
      return call.operation != Operation::read;
    }));
  }

  MemorySecretStore store;
  platform::crypto::OpenSslSignalingCrypto crypto;
};

// Verify that a first start stores both items and a second start reads them back unchanged.
TEST_F(DeviceIdentityTest, FirstStartStoresBothItemsAndSecondStartReusesThem) {
  auto first = create();
  ASSERT_TRUE(first);
  ASSERT_TRUE(store.contains(kIDItem));
  ASSERT_TRUE(store.contains(kKeyItem));
  EXPECT_EQ(text(store.get(kIDItem)), first->deviceID().uppercaseString());
  EXPECT_EQ(store.get(kIDItem).size(), 36u);
  EXPECT_EQ(first->key().kind(), KeyMaterial::Kind::software);
  // The stored key is the PKCS#8 form of the identity's key.
  auto restored = platform::crypto::P256SigningKey::fromPkcs8(store.get(kKeyItem));
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(restored->publicKey().x963(), first->key().signingKey().publicKey().x963());

  const std::size_t writesAfterFirst = writes();
  auto second = create();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->deviceID(), first->deviceID());
  EXPECT_EQ(second->publicKeyJWK(), first->publicKeyJWK());
  EXPECT_EQ(writes(), writesAfterFirst);
}

TEST_F(DeviceIdentityTest, StoredIdentifierInLowerCaseIsKeptAsItIs) {
  store.put(kIDItem, bytes("5b1f9c1e-0d55-4c7a-9b0e-3e2f8d6a7c10"));
  auto identity = create();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->deviceID().uppercaseString(), "5B1F9C1E-0D55-4C7A-9B0E-3E2F8D6A7C10");
  EXPECT_EQ(text(store.get(kIDItem)), "5b1f9c1e-0d55-4c7a-9b0e-3e2f8d6a7c10");
}

TEST_F(DeviceIdentityTest, UnreadableStoredIdentifierIsReplacedWithAFreshUpperCaseOne) {
  const std::vector<std::vector<std::uint8_t>> stored = {
      bytes("not a uuid"), bytes("5B1F9C1E-0D55-4C7A-9B0E-3E2F8D6A7C1"), bytes("{5B1F9C1E-0D55-4C7A-9B0E-3E2F8D6A7C10}"),
      {0xFF, 0xFE, 0x00, 0x41}, {}};
  for (const auto& data : stored) {
    SCOPED_TRACE(text(data));
    store.put(kIDItem, data);
    auto identity = create();
    ASSERT_TRUE(identity);
    const std::string written = text(store.get(kIDItem));
    EXPECT_EQ(written, identity->deviceID().uppercaseString());
    EXPECT_EQ(runtime::Uuid::parse(written), identity->deviceID());
  }
}

TEST_F(DeviceIdentityTest, ResetGivesANewIdentifierAndKeepsTheKey) {
  auto before = create();
  ASSERT_TRUE(before);
  const auto storedKey = store.get(kKeyItem);
  auto after = DeviceIdentity::resetDeviceIdentifier(store, kPrefix);
  ASSERT_TRUE(after.ok());
  EXPECT_NE(after.value()->deviceID(), before->deviceID());
  EXPECT_EQ(text(store.get(kIDItem)), after.value()->deviceID().uppercaseString());
  EXPECT_EQ(after.value()->publicKeyJWK(), before->publicKeyJWK());
  EXPECT_EQ(store.get(kKeyItem), storedKey);

  store.failNext(Operation::update, kSecretInteractionNotAllowed);
  auto refused = DeviceIdentity::resetDeviceIdentifier(store, kPrefix);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, DeviceIdentityError::Kind::keychain);
  EXPECT_EQ(refused.error().status, kSecretInteractionNotAllowed);
}

// Verify that the published key and the signatures are in the form the tablet checks, for many
// fresh signatures (a DER-to-raw conversion that drops leading zeros would show here).
TEST_F(DeviceIdentityTest, SignaturesVerifyAgainstThePublishedKey) {
  auto identity = create();
  ASSERT_TRUE(identity);
  const session::P256PublicJWK jwk = identity->publicKeyJWK();
  EXPECT_EQ(jwk.kty, "EC");
  EXPECT_EQ(jwk.crv, "P-256");
  EXPECT_EQ(jwk.x.size(), 43u);
  EXPECT_EQ(jwk.y.size(), 43u);

  const auto sessionID = *runtime::Uuid::parse("0e3b7c2a-9f14-4d6b-8a51-7c2e9d0b4f36");
  const std::string hash = session::SignalingIntegrity::sdpHash(crypto, kSDP);
  const std::string fingerprint = *session::SignalingIntegrity::dtlsFingerprint(kSDP);
  for (int i = 0; i < 1000; ++i) {
    auto signature = identity->signChallenge(sessionID, hash, fingerprint);
    ASSERT_TRUE(signature.ok());
    ASSERT_EQ(signature->size(), 86u);
    if (i < 20) {
      ASSERT_TRUE(session::SignalingIntegrity::verify(crypto, sessionID, kSDP, hash, fingerprint, *signature, jwk));
    }
  }
  auto signature = identity->signChallenge(sessionID, hash, fingerprint);
  const auto otherSession = *runtime::Uuid::parse("0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F37");
  EXPECT_FALSE(session::SignalingIntegrity::verify(crypto, otherSession, kSDP, hash, fingerprint, *signature, jwk));
}

TEST_F(DeviceIdentityTest, WritesUpdateInPlaceAndASecondAdderUpdates) {
  store.put(kIDItem, bytes("garbage"));
  ASSERT_TRUE(create());
  // The identifier was rewritten with an update, not added beside the old item.
  bool addedID = false;
  for (const auto& call : store.calls()) addedID |= call.operation == Operation::add && call.account == kIDItem.account;
  EXPECT_FALSE(addedID);

  // Another writer adds the key item between our update and our add: we update once more, and
  // our key is the one stored.
  AccountFaultStore racing;
  racing.raceAddOf = kKeyItem.account;
  auto identity = DeviceIdentity::loadOrCreateIdentity(racing, kPrefix);
  ASSERT_TRUE(identity.ok());
  std::vector<Operation> keyWrites;
  for (const auto& call : racing.memory.calls()) {
    if (call.account == kKeyItem.account && call.operation != Operation::read) keyWrites.push_back(call.operation);
  }
  EXPECT_EQ(keyWrites, (std::vector<Operation>{Operation::update, Operation::add, Operation::update}));
  auto stored = platform::crypto::P256SigningKey::fromPkcs8(racing.memory.get(kKeyItem));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->publicKey().x963(), identity.value()->key().signingKey().publicKey().x963());
}

TEST_F(DeviceIdentityTest, StoreFailuresEndCreationWithTheirOwnErrors) {
  // The new identifier cannot be stored.
  store.failNext(Operation::add, kSecretInternalError);
  EXPECT_EQ(failure().kind, DeviceIdentityError::Kind::deviceIdentifierCouldNotBePersisted);
  EXPECT_FALSE(store.contains(kKeyItem));

  // The identifier is stored, the key is refused: the error carries the store's status and the
  // identifier stays in place.
  MemorySecretStore refused;
  refused.put(kIDItem, bytes("5B1F9C1E-0D55-4C7A-9B0E-3E2F8D6A7C10"));
  refused.failNext(Operation::update, kSecretInternalError);
  auto created = DeviceIdentity::loadOrCreateIdentity(refused, kPrefix);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().kind, DeviceIdentityError::Kind::keychain);
  EXPECT_EQ(created.error().status, kSecretInternalError);
  EXPECT_TRUE(refused.contains(kIDItem));
  EXPECT_FALSE(refused.contains(kKeyItem));
}

// Verify that a stored key that does not restore is an error and is never replaced by a new key.
TEST_F(DeviceIdentityTest, KeyBlobThatDoesNotRestoreIsAnErrorAndStays) {
  const std::vector<std::uint8_t> broken = {0x30, 0x03, 0x02, 0x01, 0x00};
  store.put(kKeyItem, broken);
  const DeviceIdentityError error = failure();
  EXPECT_EQ(error.kind, DeviceIdentityError::Kind::keyStore);
  EXPECT_EQ(store.get(kKeyItem), broken);
  for (const auto& call : store.calls()) {
    if (call.account == kKeyItem.account) {
      EXPECT_EQ(call.operation, Operation::read);
    }
  }
}

// Verify that a store that cannot be asked (locked, no Secret Service) is never taken for an
// empty one: a registered device keeps its identifier and key, and nothing is written.
TEST_F(DeviceIdentityTest, UnavailableStoreNeverOverwritesARegistration) {
  auto registered = create();
  ASSERT_TRUE(registered);
  const auto storedID = store.get(kIDItem);
  const auto storedKey = store.get(kKeyItem);

  for (SecretStatus status : {kSecretInteractionNotAllowed, kSecretNotAvailable, kSecretInternalError}) {
    SCOPED_TRACE(status);
    const std::size_t writesBefore = writes();
    store.setUnavailable(status);
    const DeviceIdentityError error = failure();
    store.clearUnavailable();
    EXPECT_EQ(error.kind, DeviceIdentityError::Kind::keychain);
    EXPECT_EQ(error.status, status);
    EXPECT_EQ(writes(), writesBefore);
  }

  // Only the key's item cannot be read: still no new key.
  AccountFaultStore partly;
  partly.memory.put(kIDItem, storedID);
  partly.memory.put(kKeyItem, storedKey);
  partly.readFault = {kKeyItem.account, kSecretInteractionNotAllowed};
  auto created = DeviceIdentity::loadOrCreateIdentity(partly, kPrefix);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().status, kSecretInteractionNotAllowed);
  EXPECT_EQ(partly.memory.get(kKeyItem), storedKey);

  auto again = create();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->deviceID(), registered->deviceID());
  EXPECT_EQ(again->publicKeyJWK(), registered->publicKeyJWK());
}

}  // namespace
}  // namespace vesk::host
