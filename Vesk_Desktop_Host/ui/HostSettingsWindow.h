#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/ui/HostDiagnosticExport.h"
#include "Vesk_Desktop_Host/ui/HostInputSettingsModel.h"
#include "Vesk_Desktop_Host/ui/HostSettingsContent.h"
#include "Vesk_Desktop_Host/ui/HostUpdateController.h"
#include "Vesk_Desktop_Host/ui/ShortcutEditorModel.h"
#include "core/runtime/PreferencesStore.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vesk::host::ui {

class ConnectionHelpSheet;
class ShortcutEditorWidget;

// The settings window: one form of 560 by 650 drawn from `HostSettingsContent`, with the input
// settings, the help sheet and the diagnostics export. It reads the model and calls its actions
// through `Services`. Its widgets are made once; each change of the model shows on them, so the
// focus and the scroll position stay where the user left them. Main thread; everything borrowed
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

  // Shows the model as it is now: texts, states and which sections show. A shortcut editor opened
  // since the last render is made and scrolled into view; one that is still open is kept.
  void render();
  // The application became active again: the input rows and sources are read afresh.
  void applicationDidBecomeActive();
  // Opens the help sheet (the button in the keep-awake section).
  void showRecoveryHelp();
  // The export button: snapshot, save panel, write.
  void exportDiagnostics();

  HostInputSettingsModel& inputSettings() { return input_; }

 protected:
  // Opening asks the system for the input rows and sources; closing drops an answer still due.
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 public:
  HostDiagnosticExport& diagnostics() { return diagnostics_; }
  ConnectionHelpSheet* helpSheet() const { return helpSheet_; }
  ShortcutEditorWidget* shortcutEditor() const { return editorWidget_; }

 private:
  // One grouped section: an optional header, the framed box with the content, an optional footer.
  struct Section {
    QLabel* header = nullptr;
    QFrame* box = nullptr;
    QVBoxLayout* content = nullptr;
    QLabel* footer = nullptr;
    void setVisible(bool visible) const;
  };
  // The labels of one desktop gesture's row.
  struct ShortcutRow {
    QLabel* title = nullptr;
    QLabel* status = nullptr;
  };

  Section addSection(std::string_view header, std::string_view footer);
  // A check box in `section` whose flips by the user go to `flipped`.
  QCheckBox* addToggle(const Section& section, std::string_view title, const QString& id,
                       std::function<void(bool)> flipped);
  // A button at the start of its own row in `section`.
  QPushButton* addButtonRow(const Section& section, std::string_view title, const QString& id,
                            std::function<void()> clicked);
  void buildForm();
  void buildInputSections();
  void renderInputSections();
  void renderSourcePicker(QComboBox& picker, input::InputModeIntent mode);
  void closeEditorWidget();
  bool confirm(Confirmation which);
  void scheduleRender();

  HostAppModel& model_;
  Services services_;
  HostInputSettingsModel input_;
  HostDiagnosticExport diagnostics_;
  std::optional<ShortcutEditorModel> editor_;
  // Counts the openings of the editor ("指定"), so that each one starts a fresh editor widget.
  std::uint64_t editorOpening_ = 0;
  std::uint64_t editorWidgetOpening_ = 0;
  ShortcutEditorWidget* editorWidget_ = nullptr;
  ConnectionHelpSheet* helpSheet_ = nullptr;
  QScrollArea* scroll_;
  QWidget* page_;
  QVBoxLayout* form_;
  // The widgets whose text, state or visibility follow the model.
  Section updateSection_;
  QLabel* version_ = nullptr;
  QCheckBox* automaticallyChecks_ = nullptr;
  QCheckBox* automaticallyDownloads_ = nullptr;
  QPushButton* checkForUpdates_ = nullptr;
  QLabel* updateStatus_ = nullptr;
  QCheckBox* launchAtLogin_ = nullptr;
  QCheckBox* keepAwake_ = nullptr;
  Section unregisterSection_;
  QPushButton* unregister_ = nullptr;
  Section fastSpaceSwitchSection_;
  QCheckBox* fastSpaceSwitch_ = nullptr;
  Section rebuildSection_;
  QPushButton* rebuild_ = nullptr;
  Section errorSection_;
  QLabel* registrationError_ = nullptr;
  QVBoxLayout* shortcuts_ = nullptr;
  std::vector<ShortcutRow> shortcutRows_;
  // Where the editor stands in the shortcuts section: after the rows.
  int editorSlot_ = 0;
  QComboBox* japaneseSource_ = nullptr;
  QComboBox* latinSource_ = nullptr;
  bool renderPending_ = false;
  std::uint64_t observer_ = 0;
  HostUpdateController::ObserverID updatesObserver_ = 0;
};

}  // namespace vesk::host::ui
