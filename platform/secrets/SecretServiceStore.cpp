// The item-path search is the one call that tells locked items from unlocked ones without
// unlocking; its interface has been unchanged for years.
#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

#include "core/runtime/Logger.h"
#include "platform/environment/SessionBusAddress.h"
#include "platform/secrets/SecretStore.h"

namespace vesk::platform::secrets {
namespace {

const SecretSchema kSchema = {
    "com.quintarvel907.vesk.host.GenericPassword",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

const runtime::Logger& log() {
  static const runtime::Logger logger("secrets");
  return logger;
}

// Without a session bus address libsecret would try to autolaunch a bus, which can block or
// spawn processes; treat that as "no store here".
bool sessionBusReachable() { return environment::sessionBusAddress().has_value(); }

// Told by GLib, on the thread that runs its default main context, that the session bus's shared
// connection closed (the bus daemon went away): a record with the reason, and the process goes
// on; the next store call connects again.
void onSessionBusClosed(GDBusConnection*, gboolean remotePeerVanished, GError* error, gpointer) {
  log().error("session_bus_closed remote_peer_vanished=%{public}s reason=%{public}s",
              remotePeerVanished ? "true" : "false", error != nullptr ? error->message : "closed by this process");
}

// Before each operation, on the store's thread. libsecret makes its calls on GLib's shared
// session-bus connection, which by default ends the whole process (SIGTERM to itself) when the
// bus closes: that is switched off on every such connection, and the closing is logged instead.
// A connection that has closed is let go together with libsecret's cached service, which holds
// it, so that the call goes to the bus as it is now.
void keepSessionBusFromEndingTheProcess(GCancellable* cancellable) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
  if (bus != nullptr && g_dbus_connection_is_closed(bus)) {
    g_object_unref(bus);
    secret_service_disconnect();
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
  }
  if (bus == nullptr) {
    // The operation itself meets the same failure and reports it.
    g_clear_error(&error);
    return;
  }
  if (g_dbus_connection_get_exit_on_close(bus)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_signal_connect(bus, "closed", G_CALLBACK(onSessionBusClosed), nullptr);
  }
  g_object_unref(bus);
}

// Maps a libsecret/GDBus error to a status; consumes the error.
SecretStatus statusOf(GError* error, const char* operation) {
  SecretStatus status = kSecretInternalError;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    status = kSecretInteractionNotAllowed;
  } else if (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR) {
    // No bus, no Secret Service on the bus, or a collection that could not be unlocked.
    status = error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_ACCESS_DENIED ? kSecretInteractionNotAllowed
                                                                                         : kSecretNotAvailable;
  }
  // The message names the bus or the service, never the item's data.
  log().error("secret_store_failed operation=%{public}s domain=%{public}s code=%ld status=%ld", operation,
              g_quark_to_string(error->domain), static_cast<long>(error->code), static_cast<long>(status));
  g_error_free(error);
  return status;
}

// The items of `key`, found without unlocking anything: a lookup that unlocks answers "nothing"
// when the unlock is dismissed, which would read a locked registration as no registration. The
// service's own search tells unlocked items from locked ones.
struct Search {
  SecretStatus status = kSecretItemNotFound;
  SecretService* service = nullptr;  // owned
  gchar** unlocked = nullptr;        // item paths, owned
  Search() = default;
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() {
    g_strfreev(unlocked);
    if (service) g_object_unref(service);
  }
};

void searchItems(const SecretKey& key, const char* operation, GCancellable* cancellable, Search& out) {
  keepSessionBusFromEndingTheProcess(cancellable);
  GError* error = nullptr;
  out.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
  if (error) {
    out.status = statusOf(error, operation);
    return;
  }
  GHashTable* attributes = secret_attributes_build(&kSchema, "service", key.service.c_str(), "account",
                                                   key.account.c_str(), nullptr);
  gchar** locked = nullptr;
  secret_service_search_for_dbus_paths_sync(out.service, &kSchema, attributes, cancellable, &out.unlocked, &locked,
                                            &error);
  g_hash_table_unref(attributes);
  const bool anyLocked = locked && locked[0];
  g_strfreev(locked);
  if (error) {
    out.status = statusOf(error, operation);
    return;
  }
  if (out.unlocked && out.unlocked[0]) {
    out.status = kSecretSuccess;
  } else if (anyLocked) {
    // Only locked items match: the store holds the item but may not show it now.
    log().error("secret_store_locked operation=%{public}s", operation);
    out.status = kSecretInteractionNotAllowed;
  }
}

class SecretServiceStore final : public SecretStore {
 public:
  SecretServiceStore() : cancellable_(g_cancellable_new()) {}
  ~SecretServiceStore() override { g_object_unref(cancellable_); }
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  // Every call carries the one cancellable: a cancelled GDBus call returns at once, even while
  // the bus daemon is stopped, and later calls fail before they send anything.
  void interrupt() override { g_cancellable_cancel(cancellable_); }

  SecretReadResult read(const SecretKey& key) override {
    if (!sessionBusReachable() || g_cancellable_is_cancelled(cancellable_)) return {kSecretNotAvailable, {}};
    Search search;
    searchItems(key, "read", cancellable_, search);
    if (search.status != kSecretSuccess) return {search.status, {}};
    GError* error = nullptr;
    SecretValue* value =
        secret_service_get_secret_for_dbus_path_sync(search.service, search.unlocked[0], cancellable_, &error);
    if (error) return {statusOf(error, "read"), {}};
    if (!value) return {kSecretInternalError, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretReadResult result{kSecretSuccess, std::vector<std::uint8_t>(bytes, bytes + length)};
    secret_value_unref(value);
    return result;
  }

  SecretStatus add(const SecretKey& key, const std::vector<std::uint8_t>& data) override {
    const SecretReadResult existing = read(key);
    if (existing.status == kSecretSuccess) return kSecretDuplicateItem;
    if (existing.status != kSecretItemNotFound) return existing.status;
    return store(key, data);
  }

  SecretStatus update(const SecretKey& key, const std::vector<std::uint8_t>& data) override {
    const SecretReadResult existing = read(key);
    if (existing.status != kSecretSuccess) return existing.status;
    return store(key, data);  // storing with the same attributes replaces the item
  }

  SecretStatus remove(const SecretKey& key) override {
    if (!sessionBusReachable() || g_cancellable_is_cancelled(cancellable_)) return kSecretNotAvailable;
    Search search;
    searchItems(key, "remove", cancellable_, search);
    if (search.status != kSecretSuccess) return search.status;
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(&kSchema, cancellable_, &error, "service", key.service.c_str(),
                                                        "account", key.account.c_str(), nullptr);
    if (error) return statusOf(error, "remove");
    return removed ? kSecretSuccess : kSecretItemNotFound;
  }

 private:
  SecretStatus store(const SecretKey& key, const std::vector<std::uint8_t>& data) {
    GError* error = nullptr;
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                                          "application/octet-stream");
    const std::string label = key.service + " (" + key.account + ")";
    const gboolean ok = secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                          cancellable_, &error, "service", key.service.c_str(), "account",
                                                          key.account.c_str(), nullptr);
    secret_value_unref(value);
    if (error) return statusOf(error, "store");
    return ok ? kSecretSuccess : kSecretInternalError;
  }

  GCancellable* cancellable_;  // owned
};

}  // namespace

std::unique_ptr<SecretStore> makeSecretServiceStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace vesk::platform::secrets
