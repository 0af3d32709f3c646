#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/ui/HostDiagnosticExport.h"
#include "Vesk_Desktop_Host/ui/HostInputSettingsModel.h"
#include "Vesk_Desktop_Host/ui/HostSettingsContent.h"
#include "Vesk_Desktop_Host/ui/HostUpdateController.h"
#include "Vesk_Desktop_Host/ui/ShortcutEditorModel.h"
#include "core/runtime/PreferencesStore.h"

class QScrollArea;
class QVBoxLayout;

namespace vesk::host::ui {

class ConnectionHelpSheet;
class ShortcutEditorWidget;

// The settings window: one form of 560 by 650 drawn from `HostSettingsContent`, with the input
// settings, the help sheet and the diagnostics export. It reads the model and calls its actions
// through `Services`; it redraws whenever the model changes. Main thread; everything borrowed
// outlives the window.
class HostSettingsWindow final : public QWidget {
 public:
  enum class Confirmation { unregister, rebuild };

  struct Services {
    runtime::PreferencesStore* defaults = nullptr;  // the host's user defaults (required)
    HostUpdateController* updates = nullptr;
    std::function<void(bool)> setLaunchAtLogin;
    std::function<void(bool)> setKeepsMacAwake;
    // Starts the unregistration; the window does not wait for it.
    std::function<void()> unregisterMac;
    std::function<void()> prepareForNewAccount;
    std::function<void(const std::string&)> openURL;
    // The save panel: the chosen file, or none when cancelled.
    std::function<std::optional<std::filesystem::path>()> chooseExportPath;
    // The confirmation alerts; true to go on. A modal alert when none.
    std::function<bool(Confirmation)> confirm;
    // Shows a failed export; a modal alert when none.
    std::function<void(const std::string&)> showError;
    HostInputSettingsServices input;
    int osMajorVersion = 0;
    std::string operatingSystemVersion;
  };

  HostSettingsWindow(HostAppModel& model, Services services, QWidget* parent = nullptr);
  ~HostSettingsWindow() override;

  // Draws the form for the model as it is now.
  void render();
  // The application became active again: the input rows and sources are read afresh.
  void applicationDidBecomeActive();
  // Opens the help sheet (the button in the keep-awake section).
  void showRecoveryHelp();
  // The export button: snapshot, save panel, write.
  void exportDiagnostics();

  HostInputSettingsModel& inputSettings() { return input_; }
  HostDiagnosticExport& diagnostics() { return diagnostics_; }
  ConnectionHelpSheet* helpSheet() const { return helpSheet_; }
  ShortcutEditorWidget* shortcutEditor() const { return editorWidget_; }

 private:
  void scheduleRender();
  void addInputSections(QVBoxLayout& form);

  HostAppModel& model_;
  Services services_;
  HostInputSettingsModel input_;
  HostDiagnosticExport diagnostics_;
  std::optional<ShortcutEditorModel> editor_;
  ShortcutEditorWidget* editorWidget_ = nullptr;
  ConnectionHelpSheet* helpSheet_ = nullptr;
  QScrollArea* scroll_;
  bool renderPending_ = false;
  std::uint64_t observer_ = 0;
  HostUpdateController::ObserverID updatesObserver_ = 0;
};

}  // namespace vesk::host::ui
