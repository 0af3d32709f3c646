#include "Vesk_Desktop_Host/ui/DesktopHostApplication.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QSysInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/app/HeadlessSettings.h"
#include "Vesk_Desktop_Host/app/HostRuntime.h"
#include "Vesk_Desktop_Host/app/HostSettingsFile.h"
#include "core/runtime/Logger.h"
#include "core/runtime/SerialQueue.h"
#include "Vesk_Desktop_Host/app/QuitSignals.h"
#include "Vesk_Desktop_Host/model/BuildNumber.h"
#include "Vesk_Desktop_Host/model/HostAppActions.h"
#include "Vesk_Desktop_Host/ui/HostApplicationDelegate.h"
#include "Vesk_Desktop_Host/control/DesktopSystemShortcuts.h"
#include "Vesk_Desktop_Host/control/SystemShortcutResolver.h"
#include "Vesk_Desktop_Host/ui/HostDashboardWindow.h"
#include "Vesk_Desktop_Host/ui/HostInputSettingsWiring.h"
#include "Vesk_Desktop_Host/ui/HostSettingsWindow.h"
#include "Vesk_Desktop_Host/ui/HostMenuBarContent.h"
#include "Vesk_Desktop_Host/ui/HostStartFailureDialog.h"
#include "Vesk_Desktop_Host/ui/HostTrayMenu.h"
#include "Vesk_Desktop_Host/ui/HostUpdateController.h"
#include "Vesk_Desktop_Host/ui/HostUpdateWindow.h"
#include "Vesk_Desktop_Host/ui/QtText.h"
#include "Vesk_Desktop_Host/ui/SingleInstance.h"
#include "Vesk_Desktop_Host/ui/UnregisterController.h"
#include "Vesk_Desktop_Host/update/SignedAppUpdater.h"
#include "Vesk_Desktop_Host/update/UpdateSettings.h"
#include "platform/environment/SessionBusAddress.h"
#include "platform/files/FilePreferencesStore.h"
#include "platform/system/BusConnection.h"
#include "platform/system/SessionBusReturn.h"
#include "platform/http/QtHttpClient.h"
#include "platform/inputsources/XkbInputSources.h"
#include "platform/threads/ProcessEnd.h"
#include "platform/threads/ThreadSerialQueue.h"

namespace vesk::host::ui {
namespace {

// How long the session bus's daemon may take to answer at start before the host starts without it.
constexpr std::chrono::milliseconds kSessionBusBudget{2000};

// What the start could not do for this desktop. Started at login, nobody reads standard error:
// the log keeps it (a record of `level` in "Startup"), and a terminal still shows the line.
// `text` is a fixed text, written as the record's own words (it holds no format directive).
void startNotice(runtime::LogLevel level, const char* text) {
  runtime::Logger("Startup").log(level, text);
  std::fprintf(stderr, "vesk-host: %s\n", text);
}

// Opens an https address from the service in the user's browser, through the desktop's URL
// handler (no shell is involved); anything else is refused.
void openServiceURL(const std::string& url) {
  if (!HostAppActions::isOpenableServiceURL(url)) return;
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

// Opens a fixed link of the application itself (the help's support pages and mail address).
void openFixedURL(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

// The save panel of the diagnostics export, in the documents folder, proposing
// "Vesk-Diagnostics.json".
std::optional<std::filesystem::path> chooseDiagnosticsPath(QWidget* parent) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  const QString proposed =
      QDir(folder).filePath(qtText(HostDiagnosticExport::kProposedName) + QStringLiteral(".json"));
  const QString chosen = QFileDialog::getSaveFileName(
      parent, qtText(HostSettingsContent::kExportDiagnostics), proposed,
      QStringLiteral("JSON (*.json)"));
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

// The windowing side of the delegate: the dashboard and settings windows, the quit alert and
// the end of the event loop.
class DesktopShell final : public HostApplicationShell {
 public:
  // `defaults` is the store the runtime's sessions read their settings from; what the settings
  // window writes there applies to the next session without a restart.
  DesktopShell(HostRuntime& runtime, HostUpdateController& updates, runtime::PreferencesStore& defaults)
      : runtime_(runtime), updates_(updates), defaults_(defaults) {}

  void presentDashboard() override {
    if (!dashboard_) {
      HostRuntime& runtime = runtime_;
      HostDashboardWindow::Services services;
      services.executor = &runtime.executor();
      services.performFindingAction = [&runtime](const session::DoctorAction& action) {
        runtime.actions().performFindingAction(action);
      };
      services.canOpenSettings = [&runtime](std::string_view path) { return runtime.actions().canOpenSettings(path); };
      services.endConnection = [&runtime] { runtime.sessions().endConnection(); };
      services.submitPairingCode = [&runtime] { return runtime.registration().submitPairingCode(); };
      services.openURL = openServiceURL;
      dashboard_ = std::make_unique<HostDashboardWindow>(runtime.model(), updates_, std::move(services));
    }
    dashboard_->present();
  }
  void presentSettings() {
    if (!settings_) {
      HostRuntime& runtime = runtime_;
      HostSettingsWindow::Services services;
      services.defaults = &defaults_;
      services.updates = &updates_;
      services.setLaunchAtLogin = [&runtime](bool on) { runtime.actions().setLaunchAtLogin(on); };
      services.setKeepsMacAwake = [&runtime](bool on) { runtime.actions().setKeepsMacAwake(on); };
      // A click while one runs is refused; the button shows it disabled once the model is busy.
      services.unregisterMac = [this] { (void)unregister_.start(); };
      services.prepareForNewAccount = [&runtime] { runtime.registration().prepareForNewAccount(); };
      services.openURL = openFixedURL;
      services.chooseExportPath = [this]() { return chooseDiagnosticsPath(settings_.get()); };
      // The keyboard layouts of the display and the window manager's key bindings are read on a
      // queue of their own (opened there on the first reading); without layouts only
      // "automatic" is offered.
      services.input = hostInputSettingsServices(
          defaults_, systemHotKeys_,
          []() -> std::unique_ptr<platform::inputsources::InputSources> {
            auto opened = platform::inputsources::XkbInputSources::open(std::string());
            if (!opened) return nullptr;
            return std::move(opened).value();
          },
          runtime.executor(), *settingsReads_);
      // The desktop's own shortcuts are changed in its keyboard settings, where a program for
      // them is installed; without one the section says where they are.
      if (platform::system::SettingsPrograms& programs = runtime.settingsPrograms();
          programs.has(platform::system::SettingsTopic::keyboardShortcuts)) {
        services.input.openKeyboardSettings = [&programs] {
          (void)programs.open(platform::system::SettingsTopic::keyboardShortcuts);
        };
      }
      // The same version the Spaces side decides fast switching with: none on this system.
      services.osMajorVersion = 0;
      services.operatingSystemVersion = QSysInfo::prettyProductName().toStdString();
      settings_ = std::make_unique<HostSettingsWindow>(runtime.model(), std::move(services));
      settings_->setAttribute(Qt::WA_QuitOnClose, false);
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
  }
  bool confirmEndConnection() override {
    QMessageBox alert;
    alert.setIcon(QMessageBox::Warning);
    alert.setText(qtText(HostApplicationDelegate::kQuitAlertMessage));
    alert.setInformativeText(qtText(HostApplicationDelegate::kQuitAlertInformative));
    QPushButton* keep =
        alert.addButton(qtText(HostApplicationDelegate::kQuitAlertKeepButton), QMessageBox::RejectRole);
    QPushButton* end = alert.addButton(qtText(HostApplicationDelegate::kQuitAlertEndButton),
                                       QMessageBox::DestructiveRole);
    alert.setDefaultButton(keep);
    alert.setEscapeButton(keep);
    alert.activateWindow();
    alert.exec();
    return alert.clickedButton() == end;
  }
  void terminate() override { QCoreApplication::quit(); }
  void didBecomeActive() {
    if (settings_) settings_->applicationDidBecomeActive();
  }

 private:
  HostRuntime& runtime_;
  HostUpdateController& updates_;
  runtime::PreferencesStore& defaults_;
  // The desktop's own bindings, so the settings show the shortcuts gestures really post.
  DesktopSystemShortcuts systemHotKeys_{platform::keybindings::openDesktopKeyBindings(std::string())};
  // Where the settings window's readings of the key bindings and keyboard layouts run; gone
  // before the bindings it reads (its end runs the readings already asked).
  std::unique_ptr<runtime::SerialQueue> settingsReads_ = platform::threads::makeSerialQueue("dev.vesk.settings-reads");
  std::unique_ptr<HostDashboardWindow> dashboard_;
  std::unique_ptr<HostSettingsWindow> settings_;
  // The unregistration runs on after the window closes.
  UnregisterController unregister_{runtime_.executor(), [&runtime = runtime_] { return runtime.registration().unregisterMac(); }};
};

// Makes the signed updater from the settings, for the program file this process runs from; it
// keeps the owner's update settings in `defaults` and asks through `window`.
HostUpdateController::UpdaterFactory updaterFactory(runtime::PreferencesStore& defaults, platform::http::HttpClient& http,
                                                    runtime::Executor& executor, update::AppUpdateUserDriver& window,
                                                    update::SignedAppUpdater::Relaunch relaunch) {
  return [&defaults, &http, &executor, &window,
          relaunch = std::move(relaunch)](update::AppUpdaterDelegate& delegate) -> std::unique_ptr<AppUpdater> {
    std::string error;
    const std::optional<update::UpdateSettings> settings = update::UpdateSettings::read(defaults, error);
    update::SignedAppUpdaterConfig config;
    if (settings) {
      config.feedURL = settings->feedURL;
      config.publicKey = settings->publicKey;
    } else {
      config.settingsProblem = error;
    }
    config.localBuild = currentBuildNumber();
    config.programPath = QCoreApplication::applicationFilePath().toStdString();
    return std::make_unique<update::SignedAppUpdater>(
        std::move(config), update::SignedAppUpdater::Services{http, executor, defaults, delegate, window, relaunch, {}});
  };
}

// Asked by the updater before anything is installed: the host ends in order (the quit decision,
// the shutdown) with `program` recorded in `relaunchProgram`. Refused (the host became busy, or
// it has no delegate yet), the updater installs nothing and the host goes on as it was.
bool endForRelaunch(HostApplicationDelegate* quitting, const std::filesystem::path& program,
                    std::optional<std::filesystem::path>& relaunchProgram) {
  if (!quitting) return false;
  relaunchProgram = program;
  if (quitting->shouldTerminate() == HostApplicationDelegate::TerminateReply::cancel) {
    relaunchProgram.reset();
    return false;
  }
  return true;
}

// The clipboard's plain text; none when it holds none.
std::optional<std::string> clipboardText() {
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return std::nullopt;
  return text.toStdString();
}

// What a choice in the tray menu does.
void performMenuAction(HostMenuItem::Action action, HostRuntime& runtime, HostApplicationDelegate& delegate,
                       DesktopShell& shell, HostUpdateController& updates) {
  switch (action) {
    case HostMenuItem::Action::endConnection:
      runtime.sessions().endConnection();
      break;
    case HostMenuItem::Action::openDashboard:
      delegate.showDashboard(false);
      break;
    case HostMenuItem::Action::addIPad:
      delegate.showDashboard(true);
      break;
    case HostMenuItem::Action::openSettings:
      shell.presentSettings();
      break;
    case HostMenuItem::Action::checkForUpdates:
      updates.checkForUpdates();
      break;
    case HostMenuItem::Action::quit:
      (void)delegate.shouldTerminate();
      break;
    case HostMenuItem::Action::none:
      break;
  }
}

// The application's place in the tray: its icon, which follows the model's phase, and its menu,
// rebuilt when the model or the updater changes and again just before it opens. A click on the
// icon runs `onClick`.
class DesktopTray {
 public:
  DesktopTray(HostAppModel& model, HostUpdateController& updates, std::function<void(HostMenuItem::Action)> onAction,
              std::function<void()> onClick)
      : model_(model), updates_(updates), onAction_(std::move(onAction)) {
    modelObserver_ = model_.observation().addObserver([this](HostAppProperty) { refresh(); });
    updatesObserver_ = updates_.addObserver([this] { refresh(); });
    QObject::connect(&menu_, &QMenu::aboutToShow, &menu_, [this] { refresh(); });
    refresh();
    tray_.setToolTip(qtText(HostMenuBarContent::kTitle));
    tray_.setContextMenu(&menu_);
    QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_,
                     [onClick = std::move(onClick)](QSystemTrayIcon::ActivationReason reason) {
                       if (reason == QSystemTrayIcon::Trigger) onClick();
                     });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
      startNotice(runtime::LogLevel::defaultLevel, "no system tray on this desktop; the dashboard window is the way in");
    }
    tray_.show();
  }
  ~DesktopTray() { stopObserving(); }
  DesktopTray(const DesktopTray&) = delete;
  DesktopTray& operator=(const DesktopTray&) = delete;

  // Once the event loop has ended: the model and the updater change on without the tray.
  void stopObserving() {
    if (modelObserver_) model_.observation().removeObserver(*modelObserver_);
    if (updatesObserver_) updates_.removeObserver(*updatesObserver_);
    modelObserver_.reset();
    updatesObserver_.reset();
  }

 private:
  void refresh() {
    const HostMenuBarState state = HostMenuBarState::from(model_, updates_.hasUpdater());
    renderTrayMenu(menu_, HostMenuBarContent::items(state), onAction_);
    const std::string symbol(HostMenuBarContent::symbol(state.phase));
    if (symbol != shownSymbol_) {
      tray_.setIcon(trayIcon(symbol));
      shownSymbol_ = symbol;
    }
  }

  HostAppModel& model_;
  HostUpdateController& updates_;
  std::function<void(HostMenuItem::Action)> onAction_;
  QSystemTrayIcon tray_;
  QMenu menu_;
  std::string shownSymbol_;
  std::optional<ObservationRegistry::ObserverID> modelObserver_;
  std::optional<HostUpdateController::ObserverID> updatesObserver_;
};

int runApplication(int argc, char** argv, const DesktopHostOptions& options,
                   std::optional<std::filesystem::path>& relaunchProgram) {
  // Qt's tray and accessibility ask the session bus on the main thread and wait for its daemon
  // without limit: one that does not answer at start is left out before anything asks it, and
  // taken back once it answers (below), so that a slow login never costs the keyring for good.
  std::optional<std::string> leftOutSessionBus;
  if (const std::optional<std::string> sessionBus = platform::environment::sessionBusAddress();
      sessionBus && platform::system::leaveOutSessionBusThatDoesNotAnswer(*sessionBus, kSessionBusBudget)) {
    leftOutSessionBus = sessionBus;
    startNotice(runtime::LogLevel::error, "the session bus does not answer; the host goes on without it until it does");
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("vesk-host"));
  QApplication::setApplicationDisplayName(QStringLiteral("Vesk Desktop Host"));
  QGuiApplication::setDesktopFileName(QStringLiteral("vesk-host"));
  // The application lives in the tray: closing its last window does not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  // A later start only brings the first one's dashboard forward. The start hears the claim's
  // outcome within a bound; a bus daemon that stalls meanwhile leaves the claim pending, and the
  // host runs until the bus answers and the claim decides.
  std::function<void()> showFromOtherStart;
  // What a claim decides after the start went on: a claim left pending, or one made again once a
  // session bus left out at start answers. Held until the delegate is there to act on it.
  std::function<void(SingleInstance::Outcome)> onClaimedAgain;
  std::optional<SingleInstance::Outcome> claimedBeforeDelegate;
  const auto claimedLater = [&onClaimedAgain, &claimedBeforeDelegate](SingleInstance::Outcome outcome) {
    if (onClaimedAgain) {
      onClaimedAgain(outcome);
    } else {
      claimedBeforeDelegate = outcome;
    }
  };
  SingleInstance instance(platform::environment::sessionBusAddress(), [&showFromOtherStart] {
    if (showFromOtherStart) showFromOtherStart();
  });
  const SingleInstance::Outcome claimed = instance.claim(claimedLater);
  if (claimed == SingleInstance::Outcome::raisedOther) return 0;
  if (claimed == SingleInstance::Outcome::unavailable) {
    startNotice(runtime::LogLevel::defaultLevel, "no session bus; a second start will not find this one");
  } else if (claimed == SingleInstance::Outcome::pending) {
    startNotice(runtime::LogLevel::error,
                "the session bus does not answer the claim yet; the host goes on and claims its name once it does");
  }

  auto opened = openHostSettings(options.configDirectory);
  if (!opened) {
    // Started at login, nobody reads standard error: the log says why the host did not start.
    runtime::Logger("Startup").error("%{public}s", opened.error());
    std::fprintf(stderr, "vesk-host: %s\n", opened.error().c_str());
    // Started from the application menu there is no terminal to read that line.
    showHostStartFailure(HostStartFailureContent::make(opened.error()));
    return 1;
  }
  const std::unique_ptr<platform::files::FilePreferencesStore> defaults = std::move(opened->store);
  HeadlessSettings settings = std::move(opened->settings);
  settings.settingsFolder = options.configDirectory;

  HostRuntime runtime(settings, *defaults, openServiceURL, options.runtime);
  HostAppModel& model = runtime.model();
  // The keyring goes through the session bus: once its daemon answers, what waits for the store
  // (the registration's restore, and presence and readiness after it) tries again at once.
  std::optional<platform::system::SessionBusReturn> sessionBusReturn;
  // So is the single-instance claim, which the start could not make without the bus.
  if (leftOutSessionBus) {
    runtime::Executor& executor = runtime.executor();
    const bool claimAgain = claimed == SingleInstance::Outcome::unavailable;
    sessionBusReturn.emplace(*leftOutSessionBus, [&executor, &model, &instance, claimedLater, claimAgain,
                                                  address = *leftOutSessionBus] {
      executor.post([&model, &instance, claimedLater, claimAgain, address] {
        startNotice(runtime::LogLevel::defaultLevel, "the session bus answers now; the host uses it");
        model.secretStoreMayAnswer();
        if (claimAgain) instance.claimAgain(address, claimedLater);
      });
    });
  }
  // An installed update ends this process in order (the quit decision, the shutdown) and starts
  // the new program in its place.
  HostApplicationDelegate* quitting = nullptr;
  platform::http::QtHttpClient updateHttp;
  const HostBundleInfo bundle = HostBundleInfo::current();
  HostUpdateWindow updateWindow(HostVersionLabel{bundle.shortVersion.value_or(std::string()), currentBuildNumber()});
  HostUpdateController updates(
      model, runtime.executor(),
      updaterFactory(*defaults, updateHttp, runtime.executor(), updateWindow,
                     [&quitting, &relaunchProgram](const std::filesystem::path& program) {
                       return endForRelaunch(quitting, program, relaunchProgram);
                     }));
  // A claim with an empty field takes the clipboard's plain text.
  runtime.registration().readPasteboard = clipboardText;
  DesktopShell shell(runtime, updates, *defaults);
  HostRuntime* running = &runtime;
  HostApplicationDelegate delegate(model, runtime.actions(), runtime.executor(), updates, shell,
                                   [running] { return running->shutdown(); });
  quitting = &delegate;
  showFromOtherStart = [&delegate] { delegate.reopen(); };
  // Another start that took the name while this one's bus did not answer, or that this one's claim
  // could not take it over from, stays, and this one ends (as a logout ends it: nobody is asked);
  // the other was asked to show its dashboard. A session bus lost while this one owns the name
  // leaves the claim pending until the bus is back.
  onClaimedAgain = [&delegate](SingleInstance::Outcome outcome) {
    switch (outcome) {
      case SingleInstance::Outcome::primary:
        startNotice(runtime::LogLevel::defaultLevel, "a second start finds this one now");
        break;
      case SingleInstance::Outcome::raisedOther:
        startNotice(runtime::LogLevel::defaultLevel,
                    "another start of the host owns the name; this one ends");
        delegate.terminateWithoutAsking();
        break;
      case SingleInstance::Outcome::unavailable:
        startNotice(runtime::LogLevel::error,
                    "the session bus answers but its name was not given; a second start will not find this one");
        break;
      case SingleInstance::Outcome::pending:
        startNotice(runtime::LogLevel::error,
                    "the session bus was lost; the host claims its name again once the bus answers");
        break;
    }
  };
  if (claimedBeforeDelegate) {
    const SingleInstance::Outcome outcome = *claimedBeforeDelegate;
    claimedBeforeDelegate.reset();
    runtime.executor().post([&onClaimedAgain, outcome] {
      if (onClaimedAgain) onClaimedAgain(outcome);
    });
  }

  DesktopTray tray(
      model, updates,
      [&](HostMenuItem::Action action) { performMenuAction(action, runtime, delegate, shell, updates); },
      [&delegate] { delegate.showDashboard(false); });

  QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app, [&](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) return;
    delegate.didBecomeActive();
    shell.didBecomeActive();
  });
  // SIGTERM and SIGINT (a logout, the service manager) quit without asking: nobody is there to
  // answer an alert, and the tablet is told that the host ended the connection.
  const auto quitSignals = installQuitSignals([&delegate] { delegate.terminateWithoutAsking(); });

  delegate.didFinishLaunching(options.launchedAtLogin);
  const int code = app.exec();
  onClaimedAgain = nullptr;
  tray.stopObserving();
  // The model is shut down by now: a build the updater fetched on its own takes this program's
  // place for the next start (an installation that relaunches has already taken it).
  if (!relaunchProgram) (void)updates.installUpdateAtQuit();
  // What remains (the windows, the runtime, the X connections they close) waits on the X server;
  // one that answers nothing does not hold the process past the budget.
  platform::threads::endWithin(code, HostRuntime::kTeardownBudget);
  return code;
}

}  // namespace

int runDesktopHost(int argc, char** argv, const DesktopHostOptions& options) {
  // Qt takes its own options out of argv; the new program gets the command line as it came.
  std::vector<std::string> arguments(argv, argv + argc);
  std::optional<std::filesystem::path> relaunchProgram;
  const int code = runApplication(argc, argv, options, relaunchProgram);
  if (!relaunchProgram) return code;
  // Everything of this process is gone by now, its name on the session bus included, so the new
  // program starts as the first instance.
  std::vector<char*> execArguments;
  for (std::string& argument : arguments) execArguments.push_back(argument.data());
  execArguments.push_back(nullptr);
  ::execv(relaunchProgram->c_str(), execArguments.data());
  const int failure = errno;
  runtime::Logger("AppUpdate")
      .error("the update is installed but the new program did not start: %{public}s", std::strerror(failure));
  std::fprintf(stderr, "vesk-host: the update is installed but the new program did not start: %s\n",
               std::strerror(failure));
  return code;
}

}  // namespace vesk::host::ui
