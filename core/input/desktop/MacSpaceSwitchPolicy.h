#pragma once

#include "core/runtime/PreferencesStore.h"

namespace vesk::input {

// The user's switch for crossing several Spaces with one fast swipe, and the system versions on
// which that way is allowed.
namespace MacSpaceSwitchPolicy {

// User-defaults key of the switch (Boolean); the settings toggle binds to the same key.
inline constexpr const char* kPreferenceKey = "fastSpaceSwitchEnabled";

// The stored Boolean; true when nothing is stored, false when the stored value is not a Boolean.
bool isEnabled(const runtime::PreferencesStore& defaults);

bool supportsOSMajorVersion(int majorVersion);

}  // namespace MacSpaceSwitchPolicy

}  // namespace vesk::input
