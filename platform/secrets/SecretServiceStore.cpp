#include <libsecret/secret.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "core/runtime/Logger.h"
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
bool sessionBusReachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  if (!runtimeDir || !*runtimeDir) return false;
  struct stat st{};
  return ::stat((std::string(runtimeDir) + "/bus").c_str(), &st) == 0;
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

class SecretServiceStore final : public SecretStore {
 public:
  SecretReadResult read(const SecretKey& key) override {
    if (!sessionBusReachable()) return {kSecretNotAvailable, {}};
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(&kSchema, nullptr, &error, "service", key.service.c_str(),
                                                            "account", key.account.c_str(), nullptr);
    if (error) return {statusOf(error, "read"), {}};
    if (!value) return {kSecretItemNotFound, {}};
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
    if (!sessionBusReachable()) return kSecretNotAvailable;
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(&kSchema, nullptr, &error, "service", key.service.c_str(),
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
                                                          nullptr, &error, "service", key.service.c_str(), "account",
                                                          key.account.c_str(), nullptr);
    secret_value_unref(value);
    if (error) return statusOf(error, "store");
    return ok ? kSecretSuccess : kSecretInternalError;
  }
};

}  // namespace

std::unique_ptr<SecretStore> makeSecretServiceStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace vesk::platform::secrets
