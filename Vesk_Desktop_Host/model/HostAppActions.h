#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/model/HostPresenceRecoveryObserver.h"
#include "Vesk_Desktop_Host/model/HostProcessActivityController.h"
#include "Vesk_Desktop_Host/model/TaskHandle.h"
#include "core/runtime/Executor.h"
#include "core/runtime/PreferencesStore.h"
#include "core/session/readiness/DoctorFinding.h"
#include "platform/system/LoginItemService.h"
#include "platform/system/SettingsPrograms.h"

namespace vesk::host {

// What the application and its windows ask of the model besides pairing and registration: the
// application becoming active, a readiness finding's action, the keep-awake and launch-at-login
// settings, and the process activities that follow the model's state.
//
// Links from the service are opened only when they are https, and only through `openURL` (the
// desktop's URL handler, never a shell). A finding's settings link names what to change; it opens
// the desktop's settings program for that where there is one (`settingsPrograms`), and does
// nothing otherwise (the views then offer no button for it).
//
// Thread: the main thread. Every borrowed object outlives the actions.
class HostAppActions {
 public:
  enum class ScenePhase { background, inactive, active };

  static constexpr std::string_view kActiveDisplayHelpText =
      "モニターまたはHDMIダミープラグを接続してから再確認してください。";

  HostAppActions(HostAppModel& model, runtime::Executor& executor, runtime::PreferencesStore& defaults,
                 HostProcessActivityController& activities, HostPresenceRecoveryObserver& recovery,
                 platform::system::LoginItemService& loginItem, std::function<void(const std::string&)> openURL,
                 platform::system::SettingsPrograms* settingsPrograms = nullptr);
  HostAppActions(const HostAppActions&) = delete;
  HostAppActions& operator=(const HostAppActions&) = delete;

  void handleScenePhase(ScenePhase phase);
  void performFindingAction(const session::DoctorAction& action);
  // Stores the setting and writes it to the defaults every time, even when it did not change.
  void setKeepsMacAwake(bool keepsAwake);
  void refreshProcessActivities();
  // Registers or unregisters the login item, then shows what the system reports, whatever
  // happened; a refusal is not reported further.
  void setLaunchAtLogin(bool enabled);

  // True for an absolute https URL with a host and nothing that could be read as another
  // scheme or a command line.
  static bool isOpenableServiceURL(std::string_view url);
  // What a finding's settings link is about; none for a link the readiness checks never give.
  static std::optional<platform::system::SettingsTopic> settingsTopic(std::string_view path);
  // Whether the settings action with this link opens anything on this desktop.
  bool canOpenSettings(std::string_view path) const;

  // The readiness run started by the last action or activation; kept so that it runs on.
  const TaskHandle& readinessTask() const { return readinessTask_; }
  // Runs the readiness checks again (the host's circumstances changed under it). A run still in
  // flight, however it was started, is replaced: only the newest stores findings and phase.
  void startReadinessRun();

 private:

  HostAppModel& model_;
  runtime::Executor& executor_;
  runtime::PreferencesStore& defaults_;
  HostProcessActivityController& activities_;
  HostPresenceRecoveryObserver& recovery_;
  platform::system::LoginItemService& loginItem_;
  std::function<void(const std::string&)> openURL_;
  platform::system::SettingsPrograms* settingsPrograms_;
  TaskHandle readinessTask_;
};

}  // namespace vesk::host
