#include "core/input/desktop/MacSpaceSwitchPolicy.h"

namespace vesk::input {

bool MacSpaceSwitchPolicy::isEnabled(const runtime::PreferencesStore& defaults) {
  const std::optional<runtime::PropertyValue> stored = defaults.get(kPreferenceKey);
  if (!stored) return true;
  return stored->boolValue().value_or(false);
}

bool MacSpaceSwitchPolicy::supportsOSMajorVersion(int majorVersion) { return majorVersion == 26 || majorVersion == 27; }

}  // namespace vesk::input
