// vesk-ui-screenshots OUTPUT_DIR
//
// Renders the tray menu in five phases, the update notice at its three levels, the dashboard
// in each of its states, the settings form with its update section, the update window and the
// help sheet to PNG files, as the widgets draw them from their view-models. Run with
// QT_QPA_PLATFORM=offscreen; Japanese texts need a CJK font (Noto Sans CJK).

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QFont>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <chrono>
#include <cstdio>
#include <string>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/model/ScriptedPermissionProbe.h"
#include "Vesk_Desktop_Host/ui/ConnectionHelpView.h"
#include "Vesk_Desktop_Host/ui/HostDashboardContent.h"
#include "Vesk_Desktop_Host/ui/HostSettingsWindow.h"
#include "Vesk_Desktop_Host/ui/HostStartFailureDialog.h"
#include "Vesk_Desktop_Host/ui/QtText.h"
#include "Vesk_Desktop_Host/ui/ShortcutEditorWidget.h"
#include "core/runtime/ManualExecutor.h"
#include "core/session/readiness/DoctorEngine.h"
#include "platform/http/ScriptedHttpClient.h"
#include "core/runtime/ManualSerialQueue.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/secrets/QueuedSecretStore.h"
#include "Vesk_Desktop_Host/ui/HostDashboardView.h"
#include "Vesk_Desktop_Host/ui/HostMenuBarContent.h"
#include "Vesk_Desktop_Host/ui/HostTrayMenu.h"
#include "Vesk_Desktop_Host/ui/HostUpdateNoticeContent.h"
#include "Vesk_Desktop_Host/ui/HostUpdateNoticeWidget.h"
#include "Vesk_Desktop_Host/ui/HostUpdateWindow.h"
#include "Vesk_Desktop_Host/update/SignedAppUpdater.h"

namespace {

using namespace vesk::host;
using namespace vesk::host::ui;

// Sizes a widget to its content, draws it and writes one PNG, with a line on standard output for
// the result. A picture that cannot be written returns false and does not stop the run; callers
// fold the result into their own `ok`. The folder is not created here, so it has to exist.
bool save(QWidget& widget, const QString& path) {
  widget.adjustSize();
  // Wrapped texts: the height that the width needs, as the dashboard window measures it.
  if (widget.hasHeightForWidth()) widget.resize(widget.width(), widget.heightForWidth(widget.width()));
  widget.ensurePolished();
  // Drawing into a pixmap does not need the widget to be on a screen, which is why menus, views
  // and dialogs that were never shown can be pictured too.
  const QPixmap picture = widget.grab();
  const bool saved = picture.save(path, "PNG");
  std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "FAILED", path.toUtf8().constData(), picture.width(),
              picture.height());
  return saved;
}

using vesk::session::DoctorAction;
using vesk::session::DoctorCheck;
using vesk::session::DoctorFinding;
using vesk::session::DoctorStatus;

// An updater that is started and keeps its two settings, for the settings form's update section.
class ShownUpdater final : public vesk::host::update::AppUpdater {
 public:
  ShownUpdater() = default;
  // An updater whose start fails with `failure`, as a build made without the update key's does.
  explicit ShownUpdater(vesk::host::update::AppUpdateError failure) : failure_(std::move(failure)) {}
  // An empty result means that the updater started. With the second constructor the stored error
  // comes back instead, and the controller that called start() learns the reason from it.
  std::optional<vesk::host::update::AppUpdateError> start() override { return failure_; }
  // Stays true even when start() fails, so the picture of the build without a key differs through
  // the start error, not through this answer.
  bool canCheckForUpdates() const override { return true; }
  void checkForUpdates() override {}
  bool automaticallyChecksForUpdates() const override { return checks_; }
  // The setters only store the value and the getters read it back, so a switch changed through the
  // controller is drawn in its new position.
  void setAutomaticallyChecksForUpdates(bool enabled) override { checks_ = enabled; }
  bool automaticallyDownloadsUpdates() const override { return downloads_; }
  void setAutomaticallyDownloadsUpdates(bool enabled) override { downloads_ = enabled; }
  bool installUpdateAtQuit() override { return false; }

 private:
  std::optional<vesk::host::update::AppUpdateError> failure_;
  // The switches start with checks on and downloads off. saveSettings turns downloads on for one
  // picture and off again afterwards.
  bool checks_ = true;
  bool downloads_ = false;
};

// The update window at each of its stages that the owner answers or reads.
bool saveUpdateWindows(const QString& out) {
  // Build 42 against the offered 43 below, so the "found" picture names an update that really is
  // newer.
  const HostVersionLabel current{"1.4.0", 42};
  // Nothing is downloaded or verified by these windows, so the address and the last two values
  // need not describe a real build.
  const vesk::host::update::AppcastItem item{43, "1.5.0", "https://vesk.example/download/43", 1, "-"};
  bool ok = true;
  // Makes a new window for each picture, so that an unanswered question or a running download of
  // one stage cannot affect the next. `name` becomes part of the file name: "found" gives
  // update-window-found.png.
  const auto shoot = [&](const char* name, const std::function<void(HostUpdateWindow&)>& show) {
    HostUpdateWindow window(current);
    show(window);
    // Delivers the events that showing the window has posted, so that its layout is settled before
    // save() measures it.
    QCoreApplication::processEvents();
    // save() stands before `&& ok` on purpose: with the order reversed, one failed picture would
    // short-circuit the expression and the later ones would not be drawn. The same order is used
    // throughout this tool.
    ok = save(window, out + "/update-window-" + name + ".png") && ok;
  };
  shoot("found", [&](HostUpdateWindow& w) { w.showUpdateFound(item, [](vesk::host::update::UpdateChoice) {}); });
  shoot("downloading", [&](HostUpdateWindow& w) { w.showDownloading(item, {}); });
  // What a feed could put into the version: shown as the text it is, never drawn as markup.
  vesk::host::update::AppcastItem hostile = item;
  // Only the short version is replaced; the build and the address stay those of `item`.
  hostile.shortVersion =
      "<font color=red size=7>緊急のセキュリティ修正 / 今すぐインストールしないとデータが失われます</font>"
      "<table><tr><td><table><tr><td>x</td></tr></table></td></tr></table>";
  shoot("found-hostile-version",
        [&](HostUpdateWindow& w) { w.showUpdateFound(hostile, [](vesk::host::update::UpdateChoice) {}); });
  shoot("up-to-date", [](HostUpdateWindow& w) { w.showUpToDate(); });
  shoot("failed", [](HostUpdateWindow& w) {
    w.showUpdateError(vesk::host::update::AppUpdateError{"Vesk.AppUpdater", 3, "unreachable"});
  });
  // The owner's check in a build made without an update key.
  shoot("no-key", [](HostUpdateWindow& w) {
    using Code = vesk::host::update::SignedAppUpdater::ErrorCode;
    // The error is built by the updater's own function, so the window receives the domain and code
    // that it maps to a text, not a hand-written pair that could drift from them.
    w.showUpdateError(vesk::host::update::SignedAppUpdater::error(Code::noKey, "no update key is configured"));
  });
  return ok;
}

// The findings the dashboard is shown with.
struct ShownFindings {
  // `screen`, `input` and `noDisplay` are filled by the readiness engine, so their texts follow
  // the engine when it changes. The other findings are written out in shownFindings().
  DoctorFinding screen;
  DoctorFinding input;
  // The engine's whole result for a missing display; the dashboard case that uses it picks the
  // checks it wants to show.
  std::vector<DoctorFinding> noDisplay;
  DoctorFinding network;
  DoctorFinding version;
  DoctorFinding power;
  DoctorFinding display;
};

// Collects the findings once, from two runs of the engine and four hand-written entries, so that
// the dashboard cases can share them.
ShownFindings shownFindings() {
  ShownFindings f;
  // The findings this desktop's readiness checks make when the display cannot be captured and
  // no test input reaches it.
  for (const DoctorFinding& finding : vesk::session::DoctorEngine::evaluate(vesk::session::DoctorProbeSnapshot{})) {
    // Picks by check, not by position, so the order of the engine's findings does not matter. If
    // the engine returned none for a check, the field would keep its default value.
    if (finding.check == DoctorCheck::screenCapture) f.screen = finding;
    if (finding.check == DoctorCheck::accessibility) f.input = finding;
  }
  // And when no X display answers at all (the host started outside the X session).
  vesk::session::DoctorProbeSnapshot noDisplayProbe;
  // The only change from the default snapshot used above, so the two sets of findings differ by
  // this one cause.
  noDisplayProbe.displayUnreachable = true;
  f.noDisplay = vesk::session::DoctorEngine::evaluate(noDisplayProbe);
  f.network = {DoctorCheck::network, DoctorStatus::actionRequired, "サービスに接続できません",
               "インターネット接続を確認してから、もう一度確認してください。", DoctorAction::retry()};
  f.version = {DoctorCheck::version, DoctorStatus::actionRequired, "Vesk Desktop Hostを更新してください",
               "新しい接続には対応バージョンへの更新が必要です。", DoctorAction::openHelp("update")};
  // The one hand-written finding that is a warning and has no action. It is therefore the one
  // shown in the ready phase, while the others belong to phases that ask the owner to act.
  f.power = {DoctorCheck::power, DoctorStatus::warning, "バッテリーで動作しています",
             "長時間の接続では電源アダプタを接続してください。", DoctorAction::none()};
  f.display = {DoctorCheck::activeDisplay, DoctorStatus::actionRequired, "表示できる画面がありません",
               "モニターを接続するか、画面を点灯してください。", DoctorAction::openHelp("active-display")};
  return f;
}

// A dashboard state worth a picture, named for its file.
struct DashboardCase {
  // Becomes the file name: "3-checking" is written as dashboard-3-checking.png. The leading digit
  // keeps related pictures together when the folder is sorted by name.
  const char* name;
  // Changes a default state, so a case lists just the fields that matter to its picture.
  std::function<void(HostDashboardState&)> setUp;
};

// Every content row of the dashboard, and the states within a row that look different.
std::vector<DashboardCase> dashboardCases(const ShownFindings& f) {
  // Several of these functions hold `f` by reference. The returned list must not be used after the
  // findings it was made from are gone; saveDashboards keeps them in a local variable for as long
  // as it runs.
  return {
      {"1-ipad-preparation", [](HostDashboardState& s) { s.phase = HostAppPhase::ready; }},
      {"2-permissions-missing",
       [&f](HostDashboardState& s) {
         s.phase = HostAppPhase::actionRequired;
         s.hasPreparedIPadForSetup = true;
         // Three findings at once, to show how the row looks with a list: two from the engine and
         // one written by hand.
         s.findings = {f.screen, f.input, f.network};
       }},
      {"2-permissions-checking",
       [](HostDashboardState& s) {
         s.phase = HostAppPhase::checking;
         s.hasPreparedIPadForSetup = true;
       }},
      {"2-permissions-granted",
       [](HostDashboardState& s) {
         s.phase = HostAppPhase::ready;
         s.hasPreparedIPadForSetup = true;
       }},
      {"3-checking", [](HostDashboardState& s) { s.isPaired = true; }},
      {"4-claim-unpaired",
       [](HostDashboardState& s) {
         s.phase = HostAppPhase::ready;
         s.hasPreparedIPadForSetup = true;
         s.hasReviewedPermissions = true;
         // Five digits, one short of the six that the error below asks for, so that the field and
         // its message agree in the picture.
         s.pairingPayload = "12345";
         s.pairingError = "iPadのVesk Desktopに表示された6桁の接続コードを入力してください。";
       }},
      {"4-claim-registered-claiming",
       [](HostDashboardState& s) {
         s.phase = HostAppPhase::ready;
         s.isPaired = true;
         // On a host that is already registered the claim form has to be asked for; this flag does
         // that.
         s.showsPairingClaim = true;
         // Full-width digits, as a Japanese input method types them: six characters, though 18
         // bytes in UTF-8. The picture shows how the field draws them while the claim is running.
         s.pairingPayload = "１２３４５６";
         s.isClaimingPairing = true;
       }},
      {"4-ready-with-warning",
       [&f](HostDashboardState& s) {
         s.phase = HostAppPhase::ready;
         s.isPaired = true;
         s.findings = {f.power};
       }},
      {"4-registered-sessions-off",
       [](HostDashboardState& s) {
         s.phase = HostAppPhase::ready;
         s.isPaired = true;
         s.sessionsEnabled = false;
       }},
      {"5-connected-check",
       [](HostDashboardState& s) {
         s.phase = HostAppPhase::connected;
         s.isPaired = true;
         s.connectedDeviceName = "iPad（3F2A9C）";
         s.isConnectionCheck = true;
       }},
      {"5-connected-ending",
       [](HostDashboardState& s) {
         s.phase = HostAppPhase::connected;
         s.isPaired = true;
         s.connectedDeviceName = "iPad（3F2A9C）";
         s.isEndingConnection = true;
       }},
      {"6-keyring-unanswered",
       [](HostDashboardState& s) {
         s.phase = HostAppPhase::checking;
         // The store that holds the registration has not answered, so the host cannot count as
         // paired. The flag below tells this state apart from a host that is simply not
         // registered.
         s.isPaired = false;
         s.secretStoreUnavailable = true;
       }},
      {"6-recovering",
       [](HostDashboardState& s) {
         s.phase = HostAppPhase::recovering;
         s.isPaired = true;
       }},
      {"7-findings-paired",
       [&f](HostDashboardState& s) {
         s.phase = HostAppPhase::actionRequired;
         s.isPaired = true;
         // A finding that needs action together with a warning, so both looks appear in one list.
         // The picture with the details open uses the same pair.
         s.findings = {f.display, f.power};
       }},
      {"7-findings-linux-capture",
       [&f](HostDashboardState& s) {
         s.phase = HostAppPhase::actionRequired;
         s.isPaired = true;
         s.findings = {f.screen, f.input};
       }},
      {"7-findings-linux-no-display",
       [&f](HostDashboardState& s) {
         s.phase = HostAppPhase::actionRequired;
         s.isPaired = true;
         // The loop below appends, so the list is emptied first; otherwise findings already in the
         // state would be drawn as well.
         s.findings.clear();
         for (const DoctorFinding& finding : f.noDisplay) {
           // Of the engine's full result only the checks on capture, input and the display are
           // kept, so the picture is about the missing display and not about the other probes left
           // at their defaults.
           if (finding.check == DoctorCheck::screenCapture || finding.check == DoctorCheck::accessibility ||
               finding.check == DoctorCheck::activeDisplay) {
             s.findings.push_back(finding);
           }
         }
       }},
      {"7-findings-unpaired-version",
       [&f](HostDashboardState& s) {
         s.phase = HostAppPhase::actionRequired;
         // `isPaired` is left at its default here, in contrast to the paired cases before it.
         s.findings = {f.version};
       }},
      {"with-update-notice",
       [](HostDashboardState& s) {
         s.phase = HostAppPhase::connected;
         s.isPaired = true;
         s.connectedDeviceName = "iPad（3F2A9C）";
         vesk::session::VeskUpdateNotice notice;
         // A required notice has no date line, so `requiredAfter` is left unset.
         notice.level = vesk::session::VeskUpdateNotice::Level::required;
         notice.build = 4213;
         notice.url = "https://vesk.app/download";
         s.updateNotice = notice;
         // No model derives the state here, so the busy flag has to be set by hand to agree with
         // the connected phase.
         s.busy.hasActiveSession = true;
         s.hasUpdater = true;
       }},
  };
}

// Every case of `dashboardCases`, and the findings disclosure opened.
bool saveDashboards(const QString& out) {
  // Has to stay alive until the loop is done, because the cases refer to it.
  const ShownFindings findings = shownFindings();
  bool ok = true;
  for (const DashboardCase& c : dashboardCases(findings)) {
    // State and view are new for each case, so no field or opened row carries over from the
    // picture before.
    HostDashboardState state;
    c.setUp(state);
    // Made without any handlers: the buttons are drawn but lead nowhere.
    HostDashboardView view({});
    // The same two steps as in the widget tests: the state is turned into content, and the view
    // draws only that content.
    view.render(HostDashboardContent::make(state, {}));
    ok = save(view, out + "/dashboard-" + c.name + ".png") && ok;
  }
  // The findings disclosure opened.
  HostDashboardState state;
  // The same state as the case "7-findings-paired", so the two pictures differ only in whether the
  // details are open.
  state.phase = HostAppPhase::actionRequired;
  state.isPaired = true;
  state.findings = {findings.display, findings.power};
  HostDashboardView view({});
  view.render(HostDashboardContent::make(state, {}));
  // Setting the checked state emits the button's toggled signal, so the details open without a
  // click. It is done before save(), which then measures the taller view.
  for (QToolButton* toggle : view.findChildren<QToolButton*>()) toggle->setChecked(true);
  ok = save(view, out + "/dashboard-7-findings-details-open.png") && ok;
  return ok;
}

// The settings window as a paired host shows it, the same with the shortcut editor open and a
// registration error, and the help sheet.
bool saveSettings(const QString& out) {
  // The model runs on a scripted network client and on secrets and preferences kept in memory, so
  // the pictures depend on neither the network nor the user's keyring and settings. These objects
  // are declared before the model and the controllers and so are destroyed after them.
  vesk::runtime::ManualExecutor executor;
  vesk::platform::http::ScriptedHttpClient http;
  vesk::platform::secrets::MemorySecretStore memorySecrets;
  vesk::platform::secrets::QueuedSecretStore secrets(
      memorySecrets, std::make_unique<vesk::runtime::ManualSerialQueue>(executor, "secrets"), executor);
  vesk::runtime::MemoryPreferencesStore defaults;
  HostAppEnvironment environment{executor, http, secrets, defaults,
                                 std::make_unique<ScriptedPermissionProbe>(executor), APIBaseURL::production(), {}, false,
                                 {}};
  HostAppModel model(std::move(environment));
  // Set directly instead of going through a registration, which would need answers from the
  // service.
  model.isPaired.set(true);
  model.keepsMacAwake.set(true);
  // The factory ignores the delegate, since ShownUpdater has nothing to report back.
  HostUpdateController updates(model, executor, [](vesk::host::update::AppUpdaterDelegate&) {
    return std::unique_ptr<vesk::host::update::AppUpdater>(std::make_unique<ShownUpdater>());
  });
  // Called before any window is made, so that the update section is drawn for an updater that has
  // started.
  updates.startUpdater();
  HostSettingsWindow::Services services;
  // The windows get plain pointers to the same objects that the model and the controller use, so
  // these must outlive every window below.
  services.defaults = &defaults;
  services.updates = &updates;
  // One gesture is reported as disabled and the others as enabled with their default shortcut, so
  // that both kinds of row appear in one picture.
  services.input.resolveSystemShortcut = [](vesk::input::MacSystemGesture gesture) {
    if (gesture == vesk::input::MacSystemGesture::missionControl) {
      return vesk::input::MacSystemShortcutSetting::disabled();
    }
    return vesk::input::MacSystemShortcutSetting::enabled(vesk::input::defaultShortcut(gesture));
  };
  // Reports success without storing anything, so the desktop's real shortcuts are not touched.
  services.input.storeSystemShortcut = [](auto, auto) { return true; };
  // Offers exactly one source for either mode: the Japanese one for the Japanese intent, the US
  // one for anything else.
  services.input.selectCapableSources = [](vesk::input::InputModeIntent mode) {
    using Choice = HostInputSettingsServices::SourceChoice;
    if (mode == vesk::input::InputModeIntent::japanese) return std::vector<Choice>{{"xkb:jp::jpn", "Japanese"}};
    return std::vector<Choice>{{"xkb:us::eng", "English (US)"}};
  };
  bool ok = true;
  {
    // On a desktop with a program for its keyboard settings (GNOME, KDE Plasma) the shortcut
    // section ends in a link to them; the shots further down show the line of any other desktop.
    HostSettingsWindow::Services withKeyboardSettings = services;
    // Set on a copy, because the presence of this function is what makes the link appear; the
    // later windows use `services`, where it stays unset.
    withKeyboardSettings.input.openKeyboardSettings = [] {};
    HostSettingsWindow window(model, withKeyboardSettings);
    // Taken at the window's own size rather than through save(), which would resize it, so this
    // picture shows what the owner sees before scrolling.
    const QPixmap picture = window.grab();
    ok = picture.save(out + "/settings-paired.png", "PNG") && ok;
    // The whole form, as it scrolls.
    QWidget* page = window.findChild<QScrollArea*>()->widget();
    // The page inside the scroll area is resized itself, since a picture of the window would be
    // cut at the visible part. Wrapped texts can need more height than the hint, hence the larger
    // of the two. Where a layout does not depend on the width, heightForWidth is -1 and the hint
    // wins: a hint of 900 against -1 gives 900.
    page->resize(HostSettingsContent::kWidth, std::max(page->sizeHint().height(), page->heightForWidth(HostSettingsContent::kWidth)));
    ok = page->grab().save(out + "/settings-paired-full.png", "PNG") && ok;
  }
  {
    // The update section with its switches, one of them switched on, and a status line.
    updates.setAutomaticallyDownloads(true);
    // Set before the window is made, like the switch above, so that its first drawing already
    // contains both.
    updates.setStatus(std::string(HostUpdateController::kPostponedStatus));
    HostSettingsWindow window(model, services);
    QWidget* page = window.findChild<QScrollArea*>()->widget();
    page->resize(HostSettingsContent::kWidth, std::max(page->sizeHint().height(), page->heightForWidth(HostSettingsContent::kWidth)));
    // This button is the last control of the update section, so the end of its row marks where the
    // picture is to be cut.
    const QWidget* last = window.findChild<QPushButton*>(QStringLiteral("vesk.host.settings.checkForUpdates"));
    // Translates the bottom of the button's row into page coordinates and adds a margin of 8. A
    // row that starts at y 600 and is 40 high ends at 640, so the picture is 648 high.
    const int bottom = last->parentWidget()->mapTo(page, QPoint(0, last->parentWidget()->height())).y() + 8;
    ok = page->grab(QRect(0, 0, page->width(), bottom)).save(out + "/settings-update-section.png", "PNG") && ok;
    // The controller is shared with the window for the error picture further down, so the switch
    // and the status are put back first.
    updates.setAutomaticallyDownloads(false);
    updates.setStatus(std::nullopt);
    // What a build made without an update key says from its start: its updater's start failed.
    HostUpdateController keylessUpdates(model, executor, [](vesk::host::update::AppUpdaterDelegate&) {
      return std::unique_ptr<vesk::host::update::AppUpdater>(std::make_unique<ShownUpdater>(
          vesk::host::update::SignedAppUpdater::error(vesk::host::update::SignedAppUpdater::ErrorCode::noKey,
                                                      "no update key is configured")));
    });
    // The missing key is known only through the result of start(), so without this call there
    // would be no status line to look for below.
    keylessUpdates.startUpdater();
    // A copy with the controller exchanged; shortcuts, input sources and preferences stay the same
    // as in the other pictures.
    HostSettingsWindow::Services keylessServices = services;
    keylessServices.updates = &keylessUpdates;
    HostSettingsWindow keyless(model, keylessServices);
    QWidget* keylessPage = keyless.findChild<QScrollArea*>()->widget();
    keylessPage->resize(HostSettingsContent::kWidth, std::max(keylessPage->sizeHint().height(),
                                                              keylessPage->heightForWidth(HostSettingsContent::kWidth)));
    // Down to the end of the status line, which wraps onto a second line here: measured once the
    // page has been laid out for a first picture.
    (void)keylessPage->grab();
    // Stays 0 if no label carries the status. The area to grab then has no height, there is no
    // picture to save, and the run counts as failed.
    int end = 0;
    for (const QLabel* label : keyless.findChildren<QLabel*>()) {
      // The label is found by its complete text, converted in the same way as the content, because
      // it is looked up among all labels of the window.
      if (label->text() != qtText(HostUpdateController::kNoUpdateKeyStatus)) continue;
      // The label's bottom edge in page coordinates plus a margin of 16: a label at y 700 that
      // wraps to a height of 34 gives 750.
      end = label->mapTo(keylessPage, QPoint(0, label->height())).y() + 16;
    }
    ok = keylessPage->grab(QRect(0, 0, keylessPage->width(), end)).save(out + "/settings-update-section-no-key.png", "PNG") &&
         ok;
  }
  {
    // Set on the shared model and not cleared again, which is fine only because this is the last
    // settings window to be drawn.
    model.registrationError.set("このコンピュータの登録を解除できませんでした。通信を確認して、もう一度お試しください。");
    HostSettingsWindow window(model, services);
    // Gives this gesture a shortcut of its own first; the button clicked below belongs to its row.
    window.inputSettings().specify(vesk::input::MacSystemGesture::nextDesktop);
    // The editor opens through its row's button.
    window.findChild<QPushButton*>(QStringLiteral("vesk.host.settings.specify.nextDesktop"))->click();
    // Lets the opened editor be laid out before the page is measured, so that the height includes
    // it.
    QCoreApplication::processEvents();
    QWidget* page = window.findChild<QScrollArea*>()->widget();
    page->resize(HostSettingsContent::kWidth, std::max(page->sizeHint().height(), page->heightForWidth(HostSettingsContent::kWidth)));
    ok = page->grab().save(out + "/settings-error-editor-full.png", "PNG") && ok;
  }
  // The sheet is drawn at its own size, as it opens. The help view after it is drawn at its full
  // height, so texts that the sheet would only show by scrolling can be checked too.
  ConnectionHelpSheet sheet({});
  ok = sheet.grab().save(out + "/settings-help-sheet.png", "PNG") && ok;
  ConnectionHelpView help({});
  // Wrapped texts: the height that the width needs.
  help.resize(HostSettingsContent::kHelpSheetWidth, help.heightForWidth(HostSettingsContent::kHelpSheetWidth));
  ok = help.grab().save(out + "/settings-help-full.png", "PNG") && ok;
  // These pictures bypass save() and its line per file, so one line reports them together; a
  // single failure turns it into FAILED.
  std::printf("%s settings screenshots\n", ok ? "wrote" : "FAILED");
  return ok;
}

}  // namespace

// Draws the menus, notices, dashboards, settings, update windows and the start failure in turn,
// and goes on after a failure so that one run yields as many pictures as possible. The exit code
// is 0 when everything was written, 1 when a picture failed and 2 for wrong arguments.
int main(int argc, char** argv) {
  // Answered before QApplication exists, so the help can be read on a machine without a display.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: QT_QPA_PLATFORM=offscreen vesk-ui-screenshots OUTPUT_DIR\n"
                "Draws the host's windows, menus and notices in their states to PNG files in OUTPUT_DIR.\n");
    return 0;
  }
  // Qt removes the options it knows from argc and argv, which is why the count is checked only
  // afterwards: "-platform offscreen out" starts with an argc of 4 and leaves 2.
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: vesk-ui-screenshots OUTPUT_DIR\n");
    return 2;
  }
  // The argument comes in the encoding of the locale, so a folder name with non-ASCII characters
  // survives the conversion.
  const QString out = QString::fromLocal8Bit(argv[1]);
  // One fixed font and size for the whole run, set before any widget exists, so that line breaks
  // and heights do not follow the desktop's own font setting.
  QFont font(QStringLiteral("Noto Sans CJK JP"), 11);
  QApplication::setFont(font);
  bool ok = true;

  struct MenuCase {
    const char* name;
    HostAppPhase phase;
    bool session;
    // False in every row below: a connection that is ending is pictured on the dashboard, not in
    // the menu.
    bool ending;
  } menus[] = {
      {"checking", HostAppPhase::checking, false, false},
      {"action-required", HostAppPhase::actionRequired, false, false},
      {"ready", HostAppPhase::ready, false, false},
      {"connected", HostAppPhase::connected, true, false},
      {"recovering", HostAppPhase::recovering, true, false},
  };
  for (const MenuCase& c : menus) {
    HostMenuBarState state;
    state.phase = c.phase;
    state.isPaired = true;
    state.hasActiveSession = c.session;
    state.isEndingConnection = c.ending;
    state.hasUpdater = true;
    // The session is entered twice, once as a fact for the menu and once as a reason for being
    // busy. Both come from the same column, so they cannot disagree.
    state.busy.hasActiveSession = c.session;
    // Derived from the phase rather than listed in the table. For "recovering" both busy reasons
    // hold at once, for "ready" neither does.
    state.busy.isCheckingOrRecovering = c.phase == HostAppPhase::checking || c.phase == HostAppPhase::recovering;
    QMenu menu;
    menu.setTitle(qtText(HostMenuBarContent::kTitle));
    renderTrayMenu(menu, HostMenuBarContent::items(state), [](HostMenuItem::Action) {});
    ok = save(menu, out + "/menu-" + c.name + ".png") && ok;
  }

  struct NoticeCase {
    const char* name;
    vesk::session::VeskUpdateNotice::Level level;
    // False only for the required notice, so that one picture shows the check button disabled
    // together with the line that explains the wait.
    bool canUpdate;
  } notices[] = {
      {"recommended", vesk::session::VeskUpdateNotice::Level::recommended, true},
      {"scheduled", vesk::session::VeskUpdateNotice::Level::scheduled, true},
      {"required", vesk::session::VeskUpdateNotice::Level::required, false},
  };
  for (const NoticeCase& c : notices) {
    vesk::session::VeskUpdateNotice notice;
    notice.level = c.level;
    notice.build = 4213;
    // The date line exists for the scheduled level alone, so only that notice gets a date.
    if (c.level == vesk::session::VeskUpdateNotice::Level::scheduled) {
      notice.requiredAfter = std::chrono::sys_seconds(std::chrono::seconds(1'767'225'600));
    }
    notice.url = "https://vesk.example/download#ipad";
    HostUpdateNoticeWidget widget({}, {});
    // The fixed width survives the adjustSize() in save(), so the texts wrap at 488 and the height
    // is then computed for that width.
    widget.setFixedWidth(488);
    // The formatter ignores its argument and returns a fixed text, so the picture does not depend
    // on the time zone or locale of the machine.
    widget.render(HostUpdateNoticeContent::make(notice, c.canUpdate, std::nullopt, [](std::chrono::sys_seconds) {
      return std::string("2026/01/01 9:00");
    }));
    ok = save(widget, out + "/notice-" + c.name + ".png") && ok;
  }
  ok = saveDashboards(out) && ok;
  ok = saveSettings(out) && ok;
  ok = saveUpdateWindows(out) && ok;
  // The window a start refused for its settings file shows.
  const std::unique_ptr<QDialog> failure = makeHostStartFailureDialog(HostStartFailureContent::make(
      "cannot open the settings /home/user/.config/vesk-host/preferences.json: the file is larger than 4 MiB "
      "(left as it is)"));
  ok = save(*failure, out + "/start-failure-settings.png") && ok;
  return ok ? 0 : 1;
}
