#include "Vesk_Desktop_Host/app/HeadlessSettings.h"

namespace vesk::host {

std::optional<HeadlessSettings> HeadlessSettings::read(const runtime::PreferencesStore& store, std::string& error) {
  HeadlessSettings settings;
  settings.serviceURL = resolveAPIBaseURL(store.get(kServiceURLKey));
  settings.serviceOnLoopback = settings.serviceURL.host() == std::optional<std::string>("localhost");
  if (const std::optional<runtime::PropertyValue> kind = store.get(kSecretStoreKey)) {
    const std::string* text = kind->stringValue();
    if (text && *text == "memory") {
      settings.secretStore = SecretStoreKind::memory;
    } else if (!text || *text != "secret-service") {
      error = std::string("unknown ") + kSecretStoreKey + " (use \"secret-service\" or \"memory\")";
      return std::nullopt;
    }
  }
  if (const std::optional<runtime::PropertyValue> allow = store.get(kAllowLoopbackCandidatesKey)) {
    const std::optional<bool> value = allow->boolValue();
    if (!value) {
      error = std::string(kAllowLoopbackCandidatesKey) + " must be true or false";
      return std::nullopt;
    }
    settings.allowLoopbackCandidates = *value;
  }
  return settings;
}

}  // namespace vesk::host
