/*
 * Converts the inputs of the settings into the plain values the form displays. `from` takes what
 * the model, the preferences and the system version supply, the caller adds the update fields and
 * the version, and `make` derives visibility, enabled states and texts from the result. The page
 * addresses come from the one host in HostProductSite.
 */
#include "Vesk_Desktop_Host/ui/HostSettingsContent.h"

#include "Vesk_Desktop_Host/ui/HostReadinessContent.h"
#include "core/input/desktop/MacSpaceSwitchPolicy.h"

namespace vesk::host::ui {

std::string HostSettingsContent::supportURL() { return HostProductSite::url("/support"); }
std::string HostSettingsContent::downloadURL() { return HostProductSite::url("/download"); }
std::string HostSettingsContent::privacyURL() { return HostProductSite::url("/privacy"); }
std::string HostSettingsContent::licensesURL() { return HostProductSite::url("/licenses"); }

// The update fields and `version` keep their defaults here; unless the caller sets `hasUpdater`,
// `make` disables the update section.
HostSettingsState HostSettingsState::from(const HostAppModel& model, const runtime::PreferencesStore& defaults,
                                          int osMajorVersion) {
  HostSettingsState state;
  state.launchAtLoginEnabled = model.launchAtLoginEnabled.get();
  state.keepsMacAwake = model.keepsMacAwake.get();
  state.isPaired = model.isPaired.get();
  state.isUpdatingRegistration = model.isUpdatingRegistration.get();
  state.registrationError = model.registrationError.get();
  state.osMajorVersion = osMajorVersion;
  state.fastSpaceSwitch = input::MacSpaceSwitchPolicy::isEnabled(defaults);
  return state;
}

HostSettingsContent HostSettingsContent::make(const HostSettingsState& state) {
  HostSettingsContent content;
  content.launchAtLogin = state.launchAtLoginEnabled;
  content.keepsMacAwake = state.keepsMacAwake;
  content.showsUnregister = state.isPaired;
  content.showsFastSpaceSwitch = input::MacSpaceSwitchPolicy::supportsOSMajorVersion(state.osMajorVersion);
  content.fastSpaceSwitch = state.fastSpaceSwitch;
  // A paired computer without an error hides rebuild, a paired one with an error shows both
  // unregister and rebuild, and an unpaired one shows rebuild alone.
  content.showsRebuild = !state.isPaired || state.registrationError.has_value();
  content.registrationError = state.registrationError;
  if (state.registrationError) {
    content.registrationErrorAccessibilityLabel = std::string(kErrorAccessibilityPrefix) + *state.registrationError;
  }
  content.registrationButtonsEnabled = !state.isUpdatingRegistration;
  content.updateSectionEnabled = state.hasUpdater;
  // An updater that can never check leaves the section enabled but its controls disabled.
  content.updateControlsEnabled = state.hasUpdater && state.checksCanWork;
  // The owner's settings are kept as they are; they are only not shown as working.
  content.automaticallyChecks = state.checksCanWork && state.automaticallyChecks;
  content.automaticallyDownloads = state.checksCanWork && state.automaticallyDownloads;
  content.updateStatus = state.updateStatus;
  content.version = state.version.empty() ? std::string(kNoVersion) : state.version;
  return content;
}

}  // namespace vesk::host::ui
