/*
 * Overlays the two update settings found in the preferences store on the values compiled into the
 * program, stopping at the first that is not a string.
 */
#include "Vesk_Desktop_Host/update/UpdateSettings.h"

namespace vesk::host::update {
namespace {

bool readString(const runtime::PreferencesStore& store, const char* key, std::string& out, std::string& error) {
  const std::optional<runtime::PropertyValue> value = store.get(key);
  // An absent key is a success that leaves `out` untouched, so the built-in value the caller put
  // there stays.
  if (!value) return true;
  const std::string* text = value->stringValue();
  if (!text) {
    error = std::string("the setting \"") + key + "\" is not a string";
    return false;
  }
  out = *text;
  return true;
}

}  // namespace

std::optional<UpdateSettings> UpdateSettings::read(const runtime::PreferencesStore& store, std::string& error) {
  UpdateSettings settings{VESK_UPDATE_FEED_URL, VESK_UPDATE_PUBLIC_KEY};
  if (!readString(store, kFeedURLKey, settings.feedURL, error)) return std::nullopt;
  if (!readString(store, kPublicKeyKey, settings.publicKey, error)) return std::nullopt;
  return settings;
}

}  // namespace vesk::host::update
