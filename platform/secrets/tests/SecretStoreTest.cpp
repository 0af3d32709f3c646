#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/runtime/Logger.h"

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

// A bus daemon of the test's own with no activatable service (so no Secret Service answers and
// nothing is started on it); ended by its process id.
struct TestBusDaemon {
  QProcess daemon;
  std::string address;
  bool start() {
    daemon.setProgram("dbus-daemon");
    daemon.setArguments({"--nofork", "--nopidfile", "--print-address=1",
                         QStringLiteral("--config-file=%1").arg(VESK_NO_SECRET_SERVICE_CONF)});
    daemon.start();
    if (!daemon.waitForStarted(5000)) return false;
    QDeadlineTimer deadline(5000);
    while (!daemon.canReadLine() && !deadline.hasExpired()) daemon.waitForReadyRead(100);
    address = QString::fromUtf8(daemon.readLine()).trimmed().toStdString();
    return !address.empty();
  }
  void kill() {
    if (daemon.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(daemon.processId()), SIGKILL);
    daemon.waitForFinished(5000);
  }
  ~TestBusDaemon() { kill(); }
};

std::atomic<int> terminations{0};

// Verify that a session bus daemon that goes away while the store uses it neither ends this
// process (GLib's shared connection would raise SIGTERM) nor leaves the store on the closed
// connection: the loss is a log record with its reason, and the next call reaches the bus there
// is now.
TEST(SecretServiceStoreTest, VerifyThatALostSessionBusIsARecordAndNeverEndsTheProcess) {
  TestBusDaemon first;
  if (!first.start()) GTEST_SKIP() << "dbus-daemon is not available";
  auto logs = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(logs);
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string savedAddress = saved ? saved : "";
  struct sigaction counting {};
  counting.sa_handler = [](int) { ++terminations; };
  struct sigaction previous {};
  ::sigaction(SIGTERM, &counting, &previous);

  ::setenv("DBUS_SESSION_BUS_ADDRESS", first.address.c_str(), 1);
  // Held as libsecret's cached service holds it with a keyring on the bus (this bus has none).
  GDBusConnection* held = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(held, nullptr);
  auto store = makeSecretServiceStore();
  EXPECT_EQ(store->read(kKey).status, kSecretNotAvailable);  // no Secret Service on this bus
  first.kill();
  // GLib tells of the closing (and would raise SIGTERM) from its default main context.
  QDeadlineTimer deadline(5000);
  while (!logs->contains("session_bus_closed") && !deadline.hasExpired()) g_main_context_iteration(nullptr, FALSE);
  QDeadlineTimer settle(500);
  while (!settle.hasExpired()) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(logs->contains("session_bus_closed remote_peer_vanished=true")) << "the lost bus was not logged";
  EXPECT_EQ(terminations.load(), 0) << "the lost bus ended the process";
  g_object_unref(held);

  TestBusDaemon second;
  ASSERT_TRUE(second.start());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", second.address.c_str(), 1);
  logs->clear();
  EXPECT_EQ(store->read(kKey).status, kSecretNotAvailable);
  // Asked on the new bus: the service is missing there, the connection is not the closed one.
  EXPECT_FALSE(logs->contains("domain=g-io-error-quark code=18")) << "the store stayed on the closed connection";
  EXPECT_TRUE(logs->contains("domain=g-dbus-error-quark")) << "the new bus was not asked";

  ::sigaction(SIGTERM, &previous, nullptr);
  if (saved) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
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
