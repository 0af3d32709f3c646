#include "Vesk_Desktop_Host/app/HeadlessSettings.h"

namespace vesk::host {

std::optional<std::string> HeadlessSettings::serviceURLRefusal(const runtime::PropertyValue& value) {
  const std::string* text = value.stringValue();
  if (!text) return std::string("is not text");
  // Only printable ASCII of the value is shown: it is the user's own setting, but a terminal
  // must not take it for control sequences.
  std::string shown;
  for (const char c : *text) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  shown = "\"" + shown + "\"";
  const std::optional<APIBaseURL> url = APIBaseURL::parse(*text);
  if (!url) return shown + " is not an absolute URL";
  if (url->scheme() == "https") return std::nullopt;
  if (url->scheme() == "http") {
    if (url->host() == "localhost") return std::nullopt;
    return shown + " uses http, which is accepted only for the host localhost";
  }
  return shown + " has the scheme \"" + url->scheme().value_or("") + "\"; use https";
}

std::optional<HeadlessSettings> HeadlessSettings::read(const runtime::PreferencesStore& store, std::string& error) {
  HeadlessSettings settings;
  const std::optional<runtime::PropertyValue> serviceURL = store.get(kServiceURLKey);
  settings.serviceURL = resolveAPIBaseURL(serviceURL);
  if (serviceURL) {
    if (std::optional<std::string> why = serviceURLRefusal(*serviceURL)) {
      settings.serviceURLNotice = std::string(kServiceURLKey) + " " + *why + "; using " +
                                  std::string(APIBaseURL::kProductionText);
    }
  }
  settings.serviceOnLoopback = settings.serviceURL.host() == std::optional<std::string>("localhost");
  // A value of the wrong type counts as absent, named once in the log by the store: a hand-edited
  // file with "yes" for a switch starts the host as if the switch were not there.
  using Kind = runtime::PropertyValue::Kind;
  if (const std::optional<runtime::PropertyValue> kind = store.value(kSecretStoreKey, Kind::string)) {
    const std::string* text = kind->stringValue();
    if (*text == "memory") {
      settings.secretStore = SecretStoreKind::memory;
    } else if (*text != "secret-service") {
      error = std::string("unknown ") + kSecretStoreKey + " (use \"secret-service\" or \"memory\")";
      return std::nullopt;
    }
  }
  if (const std::optional<runtime::PropertyValue> allow = store.value(kAllowLoopbackCandidatesKey, Kind::boolean)) {
    settings.allowLoopbackCandidates = allow->boolValue().value_or(false);
  }
  return settings;
}

}  // namespace vesk::host
