#include "core/input/desktop/MacSpaceSwitchPolicy.h"

namespace vesk::input {

bool MacSpaceSwitchPolicy::isEnabled(const runtime::PreferencesStore& defaults) {
  if (!defaults.get(kPreferenceKey)) return true;
  // A value of another kind reads as off; the typed read names it in the log.
  const std::optional<runtime::PropertyValue> stored = defaults.value(kPreferenceKey, runtime::PropertyValue::Kind::boolean);
  return stored && stored->boolValue().value_or(false);
}

bool MacSpaceSwitchPolicy::supportsOSMajorVersion(int majorVersion) { return majorVersion == 26 || majorVersion == 27; }

}  // namespace vesk::input
