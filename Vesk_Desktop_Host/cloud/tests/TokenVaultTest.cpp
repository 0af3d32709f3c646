/*
 * Checks how the token vault turns a pair of tokens into one stored item and back, and how it
 * reports what the secret store answers. Calls go through a runner that drives the vault and its
 * queued store on a manual executor until they end, so the tests read as plain synchronous code.
 * Below the queue lies an in-memory store that records its calls and can be told to fail the next
 * one of a kind. The tests compare that record with the expected order of operations and put or
 * read items directly when the vault should not be involved. One further test, disabled by
 * default, uses the real Secret Service.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Vesk_Desktop_Host/cloud/TokenVault.h"
#include "core/runtime/Logger.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ManualSerialQueue.h"
#include "core/runtime/tests/RunToEnd.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/secrets/QueuedSecretStore.h"

namespace vesk::host {
namespace {

using platform::secrets::MemorySecretStore;
using platform::secrets::SecretKey;
using Operation = MemorySecretStore::Operation;
using namespace platform::secrets;

// Must match the service and account the runner gives the vault, since tests use it to reach the
// vault's item directly in the store.
const SecretKey kKey{"Vesk.Authentication", "mac"};
// Times above 2^32 catch a narrowing to 32 bits on the way to the store.
const StoredTokens kFirst{"access-one", 5000000001, "refresh-one", 5000086401};
// Differs from the first pair in all four fields, so a replacement that kept an old value would
// show.
const StoredTokens kSecond{"access-two", 5000000777, "refresh-two", 5000099999};

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Reduces the recorded calls to their kinds, in order, so that a test can compare the whole
// sequence at once.
std::vector<Operation> operations(const MemorySecretStore& store) {
  std::vector<Operation> out;
  for (const auto& call : store.calls()) out.push_back(call.operation);
  return out;
}

// The vault with its store's queue run on one manual executor; each operation runs to its end.
class VaultRunner {
 public:
  // The store is held by reference and must outlive the runner. The account is always "mac"; only
  // the service name can be changed.
  explicit VaultRunner(SecretStore& store, std::string service = "Vesk.Authentication")
      : queued_(store, std::make_unique<runtime::ManualSerialQueue>(executor_, "secrets"), executor_),
        vault_(queued_, "mac", std::move(service)) {}

  TokenVault::Loaded load() { return runtime::testing::runToEnd(executor_, vault_.load()); }
  runtime::Result<void, TokenVaultError> save(const StoredTokens& tokens) {
    return runtime::testing::runToEnd(executor_, vault_.save(tokens));
  }
  // The vault's remove() gives nothing to wait for, so the executor is run until idle. A refused
  // delete therefore shows only in the log and in the store.
  void remove() {
    vault_.remove();
    executor_.runUntilIdle();
  }

 private:
  // The order of these members matters: the queued store is built on the executor and the vault on
  // the queued store. Destruction runs the other way, so neither outlives what it uses.
  runtime::ManualExecutor executor_;
  QueuedSecretStore queued_;
  TokenVault vault_;
};

class TokenVaultTest : public ::testing::Test {
 protected:
  // Declared before the runner, which takes a reference to it during construction.
  MemorySecretStore store_;
  VaultRunner vault_{store_};
};

TEST_F(TokenVaultTest, LoadBeforeAnySaveFindsNothing) {
  const TokenVault::Loaded loaded = vault_.load();
  EXPECT_FALSE(loaded.tokens.has_value());
  // The status tells a missing item from an unreadable or unreachable one; the empty tokens alone
  // would look the same.
  EXPECT_EQ(loaded.status, TokenVault::LoadStatus::notFound);
}

TEST_F(TokenVaultTest, SaveAddsThenReplacesInPlaceAndLoadReturnsTheSamePair) {
  ASSERT_TRUE(vault_.save(kFirst).ok());
  // A save tries an update first and adds an item only when the update finds none.
  EXPECT_EQ(operations(store_), (std::vector<Operation>{Operation::update, Operation::add}));
  EXPECT_EQ(vault_.load().tokens, kFirst);

  ASSERT_TRUE(vault_.save(kSecond).ok());
  // The first two calls are the first save, the read is the load above, and the last update is the
  // second save, which needs no add.
  EXPECT_EQ(operations(store_),
            (std::vector<Operation>{Operation::update, Operation::add, Operation::read, Operation::update}));
  EXPECT_EQ(store_.itemCount(), 1u);
  const TokenVault::Loaded loaded = vault_.load();
  EXPECT_EQ(loaded.status, TokenVault::LoadStatus::found);
  EXPECT_EQ(loaded.tokens, kSecond);
  for (const auto& call : store_.calls()) {
    EXPECT_EQ(call.service, "Vesk.Authentication");
    EXPECT_EQ(call.account, "mac");
  }
}

TEST_F(TokenVaultTest, StoredItemHoldsExactlyTheFourKeysWithIntegerTimes) {
  ASSERT_TRUE(vault_.save(kFirst).ok());
  // Reads the stored bytes past the vault, so that a mistake made alike in writing and reading
  // cannot hide.
  const std::vector<std::uint8_t> data = store_.get(kKey);
  const nlohmann::json object = nlohmann::json::parse(data.begin(), data.end());
  ASSERT_TRUE(object.is_object());
  // Catches an extra key, which the lookups below would not notice.
  EXPECT_EQ(object.size(), 4u);
  EXPECT_EQ(object.at("accessToken"), "access-one");
  EXPECT_EQ(object.at("refreshToken"), "refresh-one");
  EXPECT_TRUE(object.at("accessExpiresAt").is_number_integer());
  EXPECT_TRUE(object.at("refreshExpiresAt").is_number_integer());
  // Cut to 32 bits, 5000000001 would come back as 705032705, that is, less 4294967296.
  EXPECT_EQ(object.at("accessExpiresAt").get<std::int64_t>(), 5000000001);
  EXPECT_EQ(object.at("refreshExpiresAt").get<std::int64_t>(), 5000086401);
}

TEST_F(TokenVaultTest, AddThatMeetsAConcurrentWriterUpdatesOnceMore) {
  // Another writer adds the item after our update found none.
  store_.failNext(Operation::update, kSecretItemNotFound);
  // The faked status covers one update only. The add then meets this item as a duplicate, and the
  // second update finds and replaces it.
  store_.put(kKey, bytes("{\"written\":\"elsewhere\"}"));
  ASSERT_TRUE(vault_.save(kFirst).ok());
  EXPECT_EQ(operations(store_), (std::vector<Operation>{Operation::update, Operation::add, Operation::update}));
  // The save wins over the other writer's content.
  EXPECT_EQ(vault_.load().tokens, kFirst);
}

TEST_F(TokenVaultTest, RefusedWritesFailWithTheStoreStatus) {
  struct Case {
    const char* name;
    // Faults are queued in order and spent by the next call of their operation. With two for
    // update, the first update gets the first status and the second update the other.
    std::vector<std::pair<Operation, SecretStatus>> faults;
    SecretStatus expected;
  };
  // The expected status is the last one in each list. The "not found" and "duplicate" before it
  // are steps that a save handles by itself.
  const Case cases[] = {
      {"update refused", {{Operation::update, kSecretInteractionNotAllowed}}, kSecretInteractionNotAllowed},
      {"add refused", {{Operation::update, kSecretItemNotFound}, {Operation::add, kSecretInternalError}},
       kSecretInternalError},
      {"second update refused",
       {{Operation::update, kSecretItemNotFound}, {Operation::add, kSecretDuplicateItem},
        {Operation::update, kSecretNotAvailable}},
       kSecretNotAvailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case keeps faults and items of one case out of the next.
    MemorySecretStore store;
    VaultRunner vault(store);
    for (const auto& [operation, status] : c.faults) store.failNext(operation, status);
    auto saved = vault.save(kFirst);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind, TokenVaultError::Kind::keychain);
    EXPECT_EQ(saved.error().status, c.expected);
    // A refused write leaves no item behind, not even after the faked duplicate.
    EXPECT_EQ(store.itemCount(), 0u);
  }
}

TEST_F(TokenVaultTest, PairThatCannotBeEncodedIsRefusedBeforeTheStoreIsTouched) {
  // The byte 0xFF never occurs in UTF-8, so this token cannot be written as JSON. The word
  // "secret" is there to be searched for in the error text.
  const StoredTokens broken{"access-\xff-secret", 1, "refresh", 2};
  auto saved = vault_.save(broken);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind, TokenVaultError::Kind::encoding);
  // The description must not quote the token that could not be encoded.
  EXPECT_EQ(saved.error().description.find("secret"), std::string::npos);
  EXPECT_TRUE(store_.calls().empty());
}

TEST_F(TokenVaultTest, UnreadableItemsLoadAsNothingAndUnavailableIsToldApart) {
  struct Case {
    const char* name;
    std::optional<std::string> data;             // stored bytes, when the store holds an item
    std::optional<SecretStatus> readFault;       // status of the read, when it fails
    TokenVault::LoadStatus expected;
  };
  // A readable item for the cases with a failing read, so that their result can come only from the
  // store's status.
  const std::string valid =
      R"({"accessToken":"a","accessExpiresAt":1,"refreshToken":"r","refreshExpiresAt":2})";
  // An item that exists but cannot be read as a pair is corrupt, even with zero bytes. In the
  // deeply nested case the four keys are fine and only the extra "x" is at fault. A failed read
  // counts as unavailable for two of the statuses and as failed for the internal error.
  const Case cases[] = {
      {"not JSON", "access=a; refresh=r", std::nullopt, TokenVault::LoadStatus::corrupt},
      {"empty data", "", std::nullopt, TokenVault::LoadStatus::corrupt},
      {"JSON array", "[1,2]", std::nullopt, TokenVault::LoadStatus::corrupt},
      {"no refreshExpiresAt", R"({"accessToken":"a","accessExpiresAt":1,"refreshToken":"r"})", std::nullopt,
       TokenVault::LoadStatus::corrupt},
      {"time as text", R"({"accessToken":"a","accessExpiresAt":"1","refreshToken":"r","refreshExpiresAt":2})",
       std::nullopt, TokenVault::LoadStatus::corrupt},
      {"time with a fraction",
       R"({"accessToken":"a","accessExpiresAt":1.5,"refreshToken":"r","refreshExpiresAt":2})", std::nullopt,
       TokenVault::LoadStatus::corrupt},
      {"token null", R"({"accessToken":null,"accessExpiresAt":1,"refreshToken":"r","refreshExpiresAt":2})",
       std::nullopt, TokenVault::LoadStatus::corrupt},
      {"nested too deep", R"({"accessToken":"a","accessExpiresAt":1,"refreshToken":"r","refreshExpiresAt":2,"x":)" +
                              std::string(30000, '[') + std::string(30000, ']') + "}",
       std::nullopt, TokenVault::LoadStatus::corrupt},
      {"no Secret Service", valid, kSecretNotAvailable, TokenVault::LoadStatus::unavailable},
      {"locked collection", valid, kSecretInteractionNotAllowed, TokenVault::LoadStatus::unavailable},
      {"other store error", valid, kSecretInternalError, TokenVault::LoadStatus::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySecretStore store;
    VaultRunner vault(store);
    // Tests whether a value is present, not whether it is empty: the "empty data" case does store
    // an item of zero bytes.
    if (c.data) store.put(kKey, bytes(*c.data));
    if (c.readFault) store.failNext(Operation::read, *c.readFault);
    const TokenVault::Loaded loaded = vault.load();
    EXPECT_FALSE(loaded.tokens.has_value());
    EXPECT_EQ(loaded.status, c.expected) << tokenVaultLoadStatusName(loaded.status);
  }
}

TEST_F(TokenVaultTest, DeleteRemovesThePairAndReportsNothingTwice) {
  ASSERT_TRUE(vault_.save(kFirst).ok());
  vault_.remove();
  EXPECT_EQ(vault_.load().status, TokenVault::LoadStatus::notFound);
  // Deleting a missing item is harmless and leaves the store as it was.
  vault_.remove();
  EXPECT_EQ(store_.itemCount(), 0u);
}

TEST_F(TokenVaultTest, RefusedDeleteIsLoggedWithoutTheTokens) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  // Installed before the save, so the search for tokens below also covers what saving logs.
  runtime::ScopedLogSink scoped(sink);
  ASSERT_TRUE(vault_.save(kFirst).ok());
  store_.failNext(Operation::remove, kSecretInteractionNotAllowed);
  vault_.remove();
  // The refused delete leaves the item in place, and the log line is the only sign of it from the
  // vault.
  EXPECT_TRUE(store_.contains(kKey));
  EXPECT_TRUE(sink->contains("token_vault_delete_failed status=-25308"));
  for (const auto& record : sink->records()) {
    EXPECT_EQ(record.text.find("access-one"), std::string::npos);
    EXPECT_EQ(record.text.find("refresh-one"), std::string::npos);
  }
  // A missing item is the normal outcome of a second delete and is not logged.
  sink->clear();
  store_.put(kKey, {});
  (void)store_.remove(kKey);
  // The item was removed directly in the store just before, so the vault's delete finds none.
  vault_.remove();
  EXPECT_TRUE(sink->records().empty());
}

// Run by run-with-keyring.sh: against a real, unlocked Secret Service the pair is stored, read
// and deleted; on a bus without one the vault reports the store unavailable, never empty.
TEST(TokenVaultRealStoreTest, DISABLED_RealStore) {
  // GoogleTest skips names starting with DISABLED_ unless told to run them. The variable then
  // picks the branch: "available" expects a working store, and another value expects none.
  const char* expect = std::getenv("VESK_SECRET_EXPECT");
  // Stops here when the variable is unset, because building a std::string from a null pointer is
  // undefined.
  ASSERT_NE(expect, nullptr);
  std::unique_ptr<SecretStore> store = makeSecretServiceStore();
  // A service name of its own keeps the test away from the item stored under
  // "Vesk.Authentication".
  VaultRunner vault(*store, "Vesk.Authentication.Test");
  if (std::string(expect) == "available") {
    // Clears what an interrupted earlier run may have left, so that the first load can expect
    // nothing.
    vault.remove();
    EXPECT_EQ(vault.load().status, TokenVault::LoadStatus::notFound);
    ASSERT_TRUE(vault.save(kFirst).ok());
    EXPECT_EQ(vault.load().tokens, kFirst);
    ASSERT_TRUE(vault.save(kSecond).ok());
    EXPECT_EQ(vault.load().tokens, kSecond);
    vault.remove();
    EXPECT_EQ(vault.load().status, TokenVault::LoadStatus::notFound);
  } else {
    EXPECT_EQ(vault.load().status, TokenVault::LoadStatus::unavailable);
    auto saved = vault.save(kFirst);
    ASSERT_FALSE(saved.ok());
    // Saving fails with a status of the same class as loading, so both directions tell an absent
    // store from an empty one.
    EXPECT_TRUE(isUnavailable(saved.error().status));
  }
}

}  // namespace
}  // namespace vesk::host
