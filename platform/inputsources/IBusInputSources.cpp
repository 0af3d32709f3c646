#include "platform/inputsources/IBusInputSources.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/environment/UserConfigurationFolder.h"

namespace vesk::platform::inputsources {
namespace {

constexpr const char* kService = "org.freedesktop.IBus";
constexpr const char* kPath = "/org/freedesktop/IBus";
constexpr const char* kInterface = "org.freedesktop.IBus";
// Reads answer at once from the daemon's memory; a selection may wait for the engine's process
// to start.
constexpr int kReadTimeoutMs = 1000;
constexpr int kSelectTimeoutMs = 3000;
constexpr guint kConnectTimeoutMs = 2000;

struct VariantRef {
  GVariant* value = nullptr;
  explicit VariantRef(GVariant* v = nullptr) : value(v) {}
  ~VariantRef() {
    if (value != nullptr) g_variant_unref(value);
  }
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
};

struct ErrorRef {
  GError* error = nullptr;
  ~ErrorRef() {
    if (error != nullptr) g_error_free(error);
  }
};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::optional<std::string> firstLineOf(const char* path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

std::optional<std::string> machineID() {
  if (auto id = firstLineOf("/var/lib/dbus/machine-id")) return id;
  return firstLineOf("/etc/machine-id");
}

// The bus address the daemon of `displayName`'s session listens on; none when none is known.
std::optional<std::string> daemonAddress(const std::string& displayName) {
  const std::string fromEnvironment = environment("IBUS_ADDRESS");
  if (!fromEnvironment.empty()) return fromEnvironment;
  const std::string display = displayName.empty() ? environment("DISPLAY") : displayName;
  const std::optional<std::string> machine = machineID();
  if (!machine) return std::nullopt;
  const std::optional<std::string> name = IBusInputSources::addressFileName(display, *machine);
  if (!name) return std::nullopt;
  const std::optional<std::filesystem::path> folder = platform::environment::userConfigurationFolder();
  if (!folder) return std::nullopt;
  std::ifstream file(*folder / "ibus" / "bus" / *name);
  if (!file) return std::nullopt;
  std::stringstream contents;
  contents << file.rdbuf();
  return IBusInputSources::addressInFile(contents.str());
}

// Strips variant boxes: a property of type "v" arrives boxed once by Get and once by itself.
GVariant* unboxed(GVariant* value) {
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  return value;
}

std::string childString(GVariant* tuple, gsize index) {
  VariantRef child(g_variant_get_child_value(tuple, index));
  if (!g_variant_is_of_type(child.value, G_VARIANT_TYPE_STRING)) return {};
  return g_variant_get_string(child.value, nullptr);
}

// A serialised engine description: ("IBusEngineDesc", attachments, name, long name,
// description, language, ...). None for anything of another shape.
std::optional<InputSource> engineSource(GVariant* description) {
  if (description == nullptr || !g_variant_is_of_type(description, G_VARIANT_TYPE_TUPLE) ||
      g_variant_n_children(description) < 6 || childString(description, 0) != "IBusEngineDesc") {
    return std::nullopt;
  }
  const std::string name = childString(description, 2);
  if (name.empty()) return std::nullopt;
  InputSource source;
  source.id = name;
  const std::string language = childString(description, 5);
  if (!language.empty()) source.languages.push_back(language);
  const std::string longName = childString(description, 3);
  if (!longName.empty()) source.localizedName = longName;
  return source;
}

// The rank IBus gives an engine (its eleventh field); 0 when the description has none.
std::uint32_t engineRank(GVariant* description) {
  if (g_variant_n_children(description) < 11) return 0;
  VariantRef rank(g_variant_get_child_value(description, 10));
  return g_variant_is_of_type(rank.value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(rank.value) : 0;
}

// The engines the user enabled in IBus's settings, in the user's order; empty when the settings
// are not installed or hold none. The daemon itself only learns them as engines to preload.
std::vector<std::string> enabledEngineNames() {
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  if (schemas == nullptr) return {};
  GSettingsSchema* schema = g_settings_schema_source_lookup(schemas, "org.freedesktop.ibus.general", TRUE);
  if (schema == nullptr) return {};
  std::vector<std::string> names;
  if (g_settings_schema_has_key(schema, "preload-engines")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar** values = g_settings_get_strv(settings, "preload-engines");
    for (gchar** value = values; value != nullptr && *value != nullptr; ++value) {
      if (**value != '\0') names.emplace_back(*value);
    }
    g_strfreev(values);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return names;
}

}  // namespace

struct IBusInputSources::Bus {
  GDBusConnection* connection = nullptr;

  ~Bus() {
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
  }

  // Connects within kConnectTimeoutMs: a daemon that accepts and then never answers (hung,
  // stopped) must not hold the caller.
  static std::unique_ptr<Bus> connect(const std::string& address) {
    struct Pending {
      GDBusConnection* connection = nullptr;
      bool done = false;
      bool timedOut = false;
    } pending;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    GSource* timeout = g_timeout_source_new(kConnectTimeoutMs);
    g_source_set_callback(
        timeout,
        [](gpointer data) -> gboolean {
          static_cast<Pending*>(data)->timedOut = true;
          return G_SOURCE_REMOVE;
        },
        &pending, nullptr);
    g_source_attach(timeout, context);
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
          auto* waiting = static_cast<Pending*>(data);
          waiting->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
          waiting->done = true;
        },
        &pending);
    while (!pending.done) {
      if (pending.timedOut) g_cancellable_cancel(cancellable);  // the callback still comes, cancelled
      g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    GDBusConnection* connection = pending.connection;
    if (connection == nullptr) return nullptr;
    // The daemon going away must end this connection, never the process.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    auto bus = std::make_unique<Bus>();
    bus->connection = connection;
    return bus;
  }

  bool closed() const { return g_dbus_connection_is_closed(connection); }

  // The reply of one call, or none when it failed (the error in `error` when given).
  GVariant* call(const char* interface, const char* method, GVariant* parameters, const GVariantType* replyType,
                 int timeoutMs, GError** error = nullptr) {
    return g_dbus_connection_call_sync(connection, kService, kPath, interface, method, parameters, replyType,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, error);
  }

  // A property of the daemon, its boxes stripped; none when it cannot be read.
  GVariant* property(const char* name) {
    GVariant* reply = call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kInterface, name),
                           G_VARIANT_TYPE("(v)"), kReadTimeoutMs);
    if (reply == nullptr) return nullptr;
    GVariant* value = g_variant_get_child_value(reply, 0);
    g_variant_unref(reply);
    return unboxed(value);
  }

  // The engines of an "av" property, in its order; none when it cannot be read.
  // With `byRank`, the engines IBus ranks higher (a layout's plain form over its variants) come
  // first, in the property's order among equals.
  std::optional<std::vector<InputSource>> engines(const char* name, bool byRank = false) {
    return sourcesOf(property(name), byRank);
  }

  // The engines the daemon knows among `names`, in that order; none when it cannot be asked.
  std::optional<std::vector<InputSource>> enginesNamed(const std::vector<std::string>& names) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const std::string& name : names) {
      if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        g_variant_builder_add(&list, "s", name.c_str());
      }
    }
    GVariant* reply = call(kInterface, "GetEnginesByNames", g_variant_new("(as)", &list), G_VARIANT_TYPE("(av)"),
                           kReadTimeoutMs);
    if (reply == nullptr) return std::nullopt;
    GVariant* engines = g_variant_get_child_value(reply, 0);
    g_variant_unref(reply);
    return sourcesOf(engines);
  }

  // Takes `list`, an "av" of engine descriptions.
  static std::optional<std::vector<InputSource>> sourcesOf(GVariant* value, bool byRank = false) {
    VariantRef list(value);
    if (list.value == nullptr || !g_variant_is_of_type(list.value, G_VARIANT_TYPE("av"))) return std::nullopt;
    std::vector<std::pair<std::uint32_t, InputSource>> ranked;
    const gsize count = g_variant_n_children(list.value);
    for (gsize i = 0; i < count; ++i) {
      VariantRef description(unboxed(g_variant_get_child_value(list.value, i)));
      if (auto source = engineSource(description.value)) ranked.emplace_back(engineRank(description.value), *source);
    }
    if (byRank) {
      std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    }
    std::vector<InputSource> sources;
    for (auto& [rank, source] : ranked) sources.push_back(std::move(source));
    return sources;
  }
};

std::optional<std::string> IBusInputSources::addressFileName(const std::string& displayName,
                                                               const std::string& machineID) {
  // "host:number.screen": the file is named after the host ("unix" when local) and the number.
  const std::size_t colon = displayName.find(':');
  if (colon == std::string::npos || machineID.empty()) return std::nullopt;
  std::string host = displayName.substr(0, colon);
  std::string number = displayName.substr(colon + 1);
  if (const std::size_t dot = number.find('.'); dot != std::string::npos) number.resize(dot);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  if (host.find('/') != std::string::npos) return std::nullopt;  // never a path out of the folder
  if (host.empty()) host = "unix";
  return machineID + "-" + host + "-" + number;
}

std::optional<std::string> IBusInputSources::addressInFile(const std::string& contents) {
  std::stringstream lines(contents);
  std::string line;
  constexpr std::string_view kKey = "IBUS_ADDRESS=";
  while (std::getline(lines, line)) {
    if (line.rfind(kKey, 0) != 0) continue;
    std::string address = line.substr(kKey.size());
    while (!address.empty() && (address.back() == '\r' || address.back() == ' ')) address.pop_back();
    if (!address.empty()) return address;
  }
  return std::nullopt;
}

runtime::Result<std::unique_ptr<IBusInputSources>, InputSourcesError> IBusInputSources::open(
    const std::string& displayName) {
  const std::optional<std::string> address = daemonAddress(displayName);
  if (!address) return runtime::fail(InputSourcesError::noInputMethodDaemon);
  std::unique_ptr<Bus> bus = Bus::connect(*address);
  // A daemon that is there answers with its engines.
  if (bus == nullptr || !bus->engines("ActiveEngines")) return runtime::fail(InputSourcesError::noInputMethodDaemon);
  return std::unique_ptr<IBusInputSources>(new IBusInputSources(displayName, std::move(bus)));
}

IBusInputSources::IBusInputSources(std::string displayName, std::unique_ptr<Bus> bus)
    : displayName_(std::move(displayName)), bus_(std::move(bus)) {}

IBusInputSources::~IBusInputSources() {
  std::lock_guard lock(mutex_);
  bus_.reset();
}

IBusInputSources::Bus* IBusInputSources::connected() {
  if (bus_ != nullptr && !bus_->closed()) return bus_.get();
  bus_.reset();
  // The daemon was restarted (or replaced): it wrote its new address.
  if (const std::optional<std::string> address = daemonAddress(displayName_)) bus_ = Bus::connect(*address);
  return bus_.get();
}

std::optional<InputSource> IBusInputSources::current() {
  std::lock_guard lock(mutex_);
  Bus* bus = connected();
  if (bus == nullptr) return std::nullopt;
  VariantRef description(bus->property("GlobalEngine"));
  return engineSource(description.value);
}

std::vector<InputSource> IBusInputSources::selectCapable() {
  std::lock_guard lock(mutex_);
  Bus* bus = connected();
  if (bus == nullptr) return {};
  if (const std::vector<std::string> names = enabledEngineNames(); !names.empty()) {
    std::optional<std::vector<InputSource>> enabled = bus->enginesNamed(names);
    if (!enabled) return {};
    if (!enabled->empty()) return std::move(*enabled);
  }
  std::optional<std::vector<InputSource>> active = bus->engines("ActiveEngines");
  if (!active) return {};
  if (!active->empty()) return std::move(*active);
  return bus->engines("Engines", true).value_or(std::vector<InputSource>{});
}

std::int32_t IBusInputSources::select(const std::string& id) {
  // D-Bus strings are UTF-8 without NUL; no engine has any other name.
  if (id.empty() || id.find('\0') != std::string::npos ||
      !g_utf8_validate(id.data(), static_cast<gssize>(id.size()), nullptr)) {
    return kUnknownSource;
  }
  std::lock_guard lock(mutex_);
  Bus* bus = connected();
  if (bus == nullptr) return kDaemonUnreachable;
  ErrorRef error;
  GVariant* reply = bus->call(kInterface, "SetGlobalEngine", g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("()"),
                              kSelectTimeoutMs, &error.error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return 0;
  }
  // The daemon answered and refused (no such engine); anything else is an unreachable daemon.
  if (error.error != nullptr && g_dbus_error_is_remote_error(error.error)) return kUnknownSource;
  return kDaemonUnreachable;
}

}  // namespace vesk::platform::inputsources
