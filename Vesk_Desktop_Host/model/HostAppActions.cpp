/*
 * Turns application events, finding actions and setting changes into calls on the model and the
 * platform services. Activation and a finding's retry both lead to `startReadinessRun`, which
 * holds one task handle and replaces it on each call. The keep-awake setting goes into the model
 * first and is then read back from there to update the process activities, while launch at login
 * acts on the system first and copies the result into the model. Settings links and service URLs
 * pass through static checks before anything is opened.
 */
#include "Vesk_Desktop_Host/model/HostAppActions.h"

#include <cctype>

#include "core/session/readiness/DoctorEngine.h"

namespace vesk::host {

HostAppActions::HostAppActions(HostAppModel& model, runtime::Executor& executor, runtime::PreferencesStore& defaults,
                               HostProcessActivityController& activities, HostPresenceRecoveryObserver& recovery,
                               platform::system::LoginItemService& loginItem,
                               std::function<void(const std::string&)> openURL,
                               platform::system::SettingsPrograms* settingsPrograms)
    : model_(model),
      executor_(executor),
      defaults_(defaults),
      activities_(activities),
      recovery_(recovery),
      loginItem_(loginItem),
      openURL_(std::move(openURL)),
      settingsPrograms_(settingsPrograms) {}

void HostAppActions::startReadinessRun() {
  // A newer run replaces the one in flight (the model stops the older run's work); the older
  // task only waits for that work, so it is cancelled and let go here.
  readinessTask_.replace(TaskHandle::start(model_.runReadinessCheck(), executor_));
}

void HostAppActions::handleScenePhase(ScenePhase phase) {
  if (phase != ScenePhase::active) return;
  if (model_.isShuttingDown.get()) return;
  // Each change to active schedules a re-arm and starts a fresh readiness run, even when an
  // earlier run is still in flight.
  recovery_.scheduleRearm(HostAppModel::Trigger::foregroundResume);
  startReadinessRun();
}

bool HostAppActions::isOpenableServiceURL(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  // Requires at least one character after the scheme, and keeps the indexing below within the
  // text.
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    // The scheme matches in any letter case. The cast matters because `std::tolower` is undefined
    // for negative values other than EOF.
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  // No spaces or control characters: what the desktop's handler gets is one URL.
  for (const char c : url) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  const std::string_view rest = url.substr(scheme.size());
  // The authority ends at the first slash, question mark or hash, or at the end of the text. After
  // the scheme, "h/a@b" passes because its authority is "h", while "u@h" is refused for the "@"
  // and ":1/a" for its missing host.
  const std::size_t hostEnd = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, hostEnd);
  // A host is required, and credentials in the URL are refused.
  return !authority.empty() && authority.find('@') == std::string_view::npos && authority[0] != ':';
}

std::optional<platform::system::SettingsTopic> HostAppActions::settingsTopic(std::string_view path) {
  using Topic = platform::system::SettingsTopic;
  if (path == session::DoctorEngine::kScreenRecordingPane) return Topic::screenRecording;
  if (path == session::DoctorEngine::kAccessibilityPane) return Topic::accessibility;
  if (path == session::DoctorEngine::kKeyboardSettings) return Topic::inputSources;
  return std::nullopt;
}

bool HostAppActions::canOpenSettings(std::string_view path) const {
  const auto topic = settingsTopic(path);
  return topic && settingsPrograms_ && settingsPrograms_->has(*topic);
}

void HostAppActions::performFindingAction(const session::DoctorAction& action) {
  using Kind = session::DoctorAction::Kind;
  switch (action.kind) {
    case Kind::openSystemSettings:
      // Where the desktop has no program for it, the finding's own text says what to do.
      if (const auto topic = settingsTopic(action.argument); topic && settingsPrograms_) {
        (void)settingsPrograms_->open(*topic);
      }
      return;
    case Kind::openHelp:
      if (action.argument == "active-display") {
        // This replaces whatever pairing error the model held.
        model_.pairingError.set(std::string(kActiveDisplayHelpText));
      } else if (action.argument == "update") {
        const std::optional<std::string>& url = model_.hostUpdateURL.get();
        if (url && isOpenableServiceURL(*url) && openURL_) openURL_(*url);
      }
      return;
    case Kind::retry:
      startReadinessRun();
      return;
    case Kind::none:
      return;
  }
}

void HostAppActions::setKeepsMacAwake(bool keepsAwake) {
  // Set before the refresh below, which takes the value from the model and not from the argument.
  // The result of the write to the defaults is dropped, so the setting applies now even if it was
  // not stored.
  model_.keepsMacAwake.set(keepsAwake);
  (void)defaults_.set(std::string(HostAppModel::kKeepMacAwakeKey), runtime::PropertyValue(keepsAwake));
  refreshProcessActivities();
}

void HostAppActions::refreshProcessActivities() {
  // During shutdown the activities are left as they are, so a late setting change cannot alter
  // them.
  if (model_.isShuttingDown.get()) return;
  activities_.updateActivities(model_.keepsMacAwake.get(), model_.isPaired.get(), model_.sessionsEnabled.get(),
                               model_.hasActiveSession());
}

void HostAppActions::setLaunchAtLogin(bool enabled) {
  if (enabled) {
    (void)loginItem_.registerItem();
  } else {
    (void)loginItem_.unregisterItem();
  }
  model_.launchAtLoginEnabled.set(loginItem_.isEnabled());
}

}  // namespace vesk::host
