#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

#include "platform/secrets/MemorySecretStore.h"
#include "platform/secrets/SecretStore.h"

namespace vesk::platform::secrets {
namespace {

const SecretKey kKey{"Vesk.Test", "mac"};
const std::vector<std::uint8_t> kFirst{0x00, 0x7b, 0xff, 0x00, 0x22};  // binary, with NUL bytes
const std::vector<std::uint8_t> kSecond{'{', '}'};

// The contract every store keeps, so that callers can run the keychain's update/add protocol.
void checkContract(SecretStore& store) {
  (void)store.remove(kKey);
  EXPECT_EQ(store.read(kKey).status, kSecretItemNotFound);
  EXPECT_EQ(store.update(kKey, kFirst), kSecretItemNotFound);
  EXPECT_EQ(store.add(kKey, kFirst), kSecretSuccess);
  EXPECT_EQ(store.add(kKey, kSecond), kSecretDuplicateItem);
  SecretReadResult read = store.read(kKey);
  EXPECT_EQ(read.status, kSecretSuccess);
  EXPECT_EQ(read.data, kFirst);
  EXPECT_EQ(store.update(kKey, kSecond), kSecretSuccess);
  EXPECT_EQ(store.read(kKey).data, kSecond);
  EXPECT_EQ(store.read({kKey.service, "other"}).status, kSecretItemNotFound);
  EXPECT_EQ(store.remove(kKey), kSecretSuccess);
  EXPECT_EQ(store.remove(kKey), kSecretItemNotFound);
  EXPECT_EQ(store.read(kKey).status, kSecretItemNotFound);
}

TEST(MemorySecretStoreTest, KeepsTheStoreContract) {
  MemorySecretStore store;
  checkContract(store);
}

TEST(MemorySecretStoreTest, InjectedFaultsAndUnavailabilityAreReportedApartFromNotFound) {
  MemorySecretStore store;
  store.put(kKey, kFirst);
  store.failNext(MemorySecretStore::Operation::update, kSecretInternalError);
  EXPECT_EQ(store.update(kKey, kSecond), kSecretInternalError);
  EXPECT_EQ(store.get(kKey), kFirst);
  EXPECT_EQ(store.update(kKey, kSecond), kSecretSuccess);

  store.setUnavailable(kSecretInteractionNotAllowed);
  const SecretReadResult locked = store.read(kKey);
  EXPECT_TRUE(isUnavailable(locked.status));
  EXPECT_NE(locked.status, kSecretItemNotFound);
  EXPECT_TRUE(store.contains(kKey));
  store.clearUnavailable();
  EXPECT_EQ(store.read(kKey).status, kSecretSuccess);
  ASSERT_EQ(store.calls().size(), 4u);
  EXPECT_EQ(store.calls()[2].operation, MemorySecretStore::Operation::read);
}

TEST(SecretServiceStoreTest, NoSessionBusIsUnavailableNotEmpty) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string savedAddress = saved ? saved : "";
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntimeDir = savedRuntime ? savedRuntime : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-vesk-runtime", 1);
  auto store = makeSecretServiceStore();
  EXPECT_EQ(store->read(kKey).status, kSecretNotAvailable);
  EXPECT_EQ(store->add(kKey, kFirst), kSecretNotAvailable);
  EXPECT_EQ(store->remove(kKey), kSecretNotAvailable);
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
  if (savedRuntime) ::setenv("XDG_RUNTIME_DIR", savedRuntimeDir.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

// Locks the default collection of the Secret Service on the session bus. Nothing here can unlock
// it again: no prompt can be answered on the test's bus.
bool lockDefaultCollection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (error) {
    g_error_free(error);
    return false;
  }
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  bool locked = false;
  if (collection) {
    GList* objects = g_list_append(nullptr, collection);
    locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) == 1;
    g_list_free(objects);
    g_object_unref(collection);
  }
  if (error) g_error_free(error);
  g_object_unref(service);
  return locked;
}

// Run by run-with-keyring.sh on a private bus: with an unlocked keyring it keeps the contract,
// and once the keyring is locked its item reads as unavailable (never as missing) and nothing
// writes over it; on a bus without a Secret Service every call is unavailable.
TEST(SecretServiceStoreTest, DISABLED_RealStore) {
  const char* expect = std::getenv("VESK_SECRET_EXPECT");
  ASSERT_NE(expect, nullptr);
  auto store = makeSecretServiceStore();
  if (std::string(expect) == "available") {
    checkContract(*store);
    ASSERT_EQ(store->add(kKey, kFirst), kSecretSuccess);
    ASSERT_TRUE(lockDefaultCollection());
    EXPECT_EQ(store->read(kKey).status, kSecretInteractionNotAllowed);
    EXPECT_EQ(store->add(kKey, kSecond), kSecretInteractionNotAllowed);
    EXPECT_EQ(store->update(kKey, kSecond), kSecretInteractionNotAllowed);
    EXPECT_EQ(store->remove(kKey), kSecretInteractionNotAllowed);
    EXPECT_TRUE(isUnavailable(store->read(kKey).status));
  } else {
    EXPECT_EQ(store->read(kKey).status, kSecretNotAvailable);
    EXPECT_EQ(store->add(kKey, kFirst), kSecretNotAvailable);
  }
}

}  // namespace
}  // namespace vesk::platform::secrets
