#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/model/ScriptedPermissionProbe.h"
#include "Vesk_Desktop_Host/ui/HostSettingsWindow.h"
#include "Vesk_Desktop_Host/ui/QtText.h"
#include "Vesk_Desktop_Host/ui/ShortcutEditorWidget.h"
#include "Vesk_Desktop_Host/ui/ShortcutRecorderWidget.h"
#include "Vesk_Desktop_Host/ui/tests/OffscreenApplication.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/http/ScriptedHttpClient.h"
#include "core/runtime/ManualSerialQueue.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/secrets/QueuedSecretStore.h"

namespace vesk::host::ui {
namespace {

using input::InputModeIntent;
using input::MacSystemGesture;

using testing::offscreenApplication;

// The settings window, shown and active, on a model that is never started: the tests set its
// properties as its work would. Every service the window calls is recorded.
class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    offscreenApplication();
    HostAppEnvironment environment{executor_, http_, secrets_, defaults_,
                                   std::make_unique<ScriptedPermissionProbe>(executor_), APIBaseURL::production(),
                                   {}, false, {}};
    model_ = std::make_unique<HostAppModel>(std::move(environment));
    updates_ = std::make_unique<HostUpdateController>(*model_, executor_);
  }
  void TearDown() override {
    window_.reset();
    updates_.reset();
    model_.reset();
    executor_.runUntilIdle();
  }

  HostSettingsWindow& show() {
    HostSettingsWindow::Services services;
    services.defaults = &defaults_;
    services.updates = updates_.get();
    services.setLaunchAtLogin = [this](bool on) { launchAtLoginCalls_.push_back(on); };
    services.setKeepsMacAwake = [this](bool on) { keepAwakeCalls_.push_back(on); };
    services.unregisterMac = [this] { ++unregisterCalls_; };
    services.prepareForNewAccount = [this] { ++rebuildCalls_; };
    services.confirm = [this](HostSettingsWindow::Confirmation) { return confirms_; };
    services.input.resolveSystemShortcut = [](MacSystemGesture gesture) {
      return input::MacSystemShortcutSetting::enabled(input::defaultShortcut(gesture));
    };
    services.input.storeSystemShortcut = [](auto, auto) { return true; };
    services.input.selectCapableSources = [this](InputModeIntent mode) {
      return mode == InputModeIntent::japanese ? japaneseSources_ : latinSources_;
    };
    services.input.openKeyboardSettings = openKeyboardSettings_;
    window_ = std::make_unique<HostSettingsWindow>(*model_, std::move(services));
    window_->show();
    QApplication::setActiveWindow(window_.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    pump();
    return *window_;
  }
  // Lets the window's deferred work run (a render, an editor's completion, the layout).
  void pump() {
    for (int i = 0; i < 3; ++i) QTest::qWait(1);
  }
  template <class T>
  T* find(const QString& name) const {
    return window_->findChild<T*>(name);
  }
  bool shows(const QString& name) const {
    const QWidget* widget = find<QWidget>(name);
    return widget && widget->isVisibleTo(window_.get());
  }
  QScrollBar* scrollBar() const { return window_->findChild<QScrollArea*>()->verticalScrollBar(); }
  // True when all of `widget` lies inside the part of the form the window shows.
  bool inView(const QWidget* widget) const {
    const QWidget* viewport = window_->findChild<QScrollArea*>()->viewport();
    const QRect shown(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
    return viewport->rect().contains(shown);
  }
  // With VESK_SETTINGS_SHOTS naming a folder, the window as shown is saved there as `name`.png.
  void shoot(const char* name) const {
    const QByteArray folder = qgetenv("VESK_SETTINGS_SHOTS");
    if (folder.isEmpty()) return;
    window_->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromUtf8(name) + ".png"), "PNG");
  }

  runtime::ManualExecutor executor_;
  platform::http::ScriptedHttpClient http_;
  platform::secrets::MemorySecretStore memorySecrets_;
  platform::secrets::QueuedSecretStore secrets_{
      memorySecrets_, std::make_unique<runtime::ManualSerialQueue>(executor_, "secrets"), executor_};
  runtime::MemoryPreferencesStore defaults_;
  std::unique_ptr<HostAppModel> model_;
  std::unique_ptr<HostUpdateController> updates_;
  std::unique_ptr<HostSettingsWindow> window_;
  std::vector<HostInputSettingsServices::SourceChoice> japaneseSources_{{"xkb:jp::jpn", "Japanese"}};
  std::vector<HostInputSettingsServices::SourceChoice> latinSources_{{"xkb:us::eng", "English (US)"}};
  std::vector<bool> launchAtLoginCalls_;
  std::vector<bool> keepAwakeCalls_;
  int unregisterCalls_ = 0;
  int rebuildCalls_ = 0;
  bool confirms_ = true;
  std::function<void()> openKeyboardSettings_;  // unset: the desktop has no program for it
};

const QString kKeepAwake = QStringLiteral("vesk.host.settings.keepAwake");
const QString kLaunchAtLogin = QStringLiteral("vesk.host.settings.launchAtLogin");
const QString kUnregister = QStringLiteral("vesk.host.settings.unregister");
const QString kRebuild = QStringLiteral("vesk.host.settings.rebuild");
const QString kError = QStringLiteral("vesk.host.settings.registrationError");
const QString kLatinSource = QStringLiteral("vesk.host.settings.latinSource");
const QString kEditor = QStringLiteral("vesk.host.settings.shortcutEditor");

// Verify that a model change updates the widgets the window has, instead of making new ones: the
// control that has the focus keeps it and the form stays where the user scrolled it.
TEST_F(SettingsWindowTest, VerifyThatAModelChangeKeepsTheWidgetsTheFocusAndTheScrollPosition) {
  show();
  const QPointer<QCheckBox> keepAwake = find<QCheckBox>(kKeepAwake);
  const QPointer<QComboBox> latin = find<QComboBox>(kLatinSource);
  ASSERT_TRUE(keepAwake && latin);
  latin->setFocus(Qt::OtherFocusReason);
  scrollBar()->setValue(scrollBar()->maximum());
  const int scrolled = scrollBar()->value();
  ASSERT_GT(scrolled, 0) << "the form is taller than the window";
  shoot("settings-model-change-before");

  model_->keepsMacAwake.set(true);
  pump();
  shoot("settings-model-change-after");

  EXPECT_EQ(scrollBar()->value(), scrolled);
  EXPECT_TRUE(latin) << "the picker was replaced";
  EXPECT_TRUE(QApplication::focusWidget() && QApplication::focusWidget() == latin.data());
  EXPECT_TRUE(find<QCheckBox>(kKeepAwake)->isChecked());
  EXPECT_TRUE(keepAwakeCalls_.empty()) << "showing the model's value is no user's change";
  EXPECT_TRUE(keepAwake && find<QCheckBox>(kKeepAwake) == keepAwake.data()) << "the toggle was replaced";
}

// Verify that the sections that depend on the registration come and go on the same window as the
// model moves, and that a running registration update disables both buttons.
TEST_F(SettingsWindowTest, VerifyThatTheRegistrationSectionsFollowTheModel) {
  show();
  struct Step {
    const char* name;
    bool paired;
    std::optional<std::string> error;
    bool updating;
    bool unregister;
    bool rebuild;
  };
  const std::vector<Step> steps = {
      {"unpaired", false, std::nullopt, false, false, true},
      {"paired", true, std::nullopt, false, true, false},
      {"paired with an error", true, "登録を解除できませんでした。", false, true, true},
      {"paired, updating", true, "登録を解除できませんでした。", true, true, true},
      {"unpaired with an error", false, "通信できません。", false, false, true},
      {"unpaired again", false, std::nullopt, false, false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    model_->isPaired.set(step.paired);
    model_->registrationError.set(step.error);
    model_->isUpdatingRegistration.set(step.updating);
    pump();
    EXPECT_EQ(shows(kUnregister), step.unregister);
    EXPECT_EQ(shows(kRebuild), step.rebuild);
    EXPECT_EQ(shows(kError), step.error.has_value());
    if (step.error) {
      EXPECT_EQ(find<QLabel>(kError)->text().toStdString(), *step.error);
      EXPECT_EQ(find<QLabel>(kError)->accessibleName().toStdString(), "エラー: " + *step.error);
    }
    if (step.unregister) {
      EXPECT_EQ(find<QPushButton>(kUnregister)->isEnabled(), !step.updating);
    }
    if (step.rebuild) {
      EXPECT_EQ(find<QPushButton>(kRebuild)->isEnabled(), !step.updating);
    }
  }
}

// Verify that only the user's own flips reach the services: the model's values are shown without
// calling them, and a refused login-item change springs back to what the model holds.
TEST_F(SettingsWindowTest, VerifyThatOnlyTheUsersFlipsCallTheServices) {
  show();
  model_->launchAtLoginEnabled.set(true);
  model_->keepsMacAwake.set(true);
  updates_->setAutomaticallyDownloads(true);
  pump();
  EXPECT_TRUE(find<QCheckBox>(kLaunchAtLogin)->isChecked());
  EXPECT_TRUE(find<QCheckBox>(qtText(HostSettingsContent::kAutomaticallyDownloadsID))->isChecked());
  EXPECT_TRUE(launchAtLoginCalls_.empty());
  EXPECT_TRUE(keepAwakeCalls_.empty());

  find<QCheckBox>(kLaunchAtLogin)->click();  // the model refuses: it stays on
  pump();
  EXPECT_EQ(launchAtLoginCalls_, std::vector<bool>{false});
  EXPECT_TRUE(find<QCheckBox>(kLaunchAtLogin)->isChecked());

  model_->isPaired.set(true);
  pump();
  confirms_ = false;
  find<QPushButton>(kUnregister)->click();
  confirms_ = true;
  find<QPushButton>(kUnregister)->click();
  EXPECT_EQ(unregisterCalls_, 1) << "a cancelled alert does nothing";
}

// Verify that an input source list read again keeps the stored choice shown, and that a source
// the system no longer lists shows as nothing chosen without being forgotten.
// Verify that the shortcut section ends in a link that starts the desktop's keyboard settings
// where there is a program for them, and in a plain line saying where they are where there is
// none; neither is a greyed text of another system's settings.
TEST_F(SettingsWindowTest, VerifyThatTheKeyboardSettingsLineIsALinkOnlyWhereOneOpens) {
  const QString name = QStringLiteral("vesk.host.settings.keyboardSettings");
  show();
  QLabel* plain = find<QLabel>(name);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->isEnabled());
  EXPECT_EQ(plain->textFormat(), Qt::PlainText);
  EXPECT_EQ(plain->text(), qtText(HostInputSettingsModel::kKeyboardSettingsPlace));
  window_.reset();

  int opened = 0;
  openKeyboardSettings_ = [&opened] { ++opened; };
  show();
  QLabel* link = find<QLabel>(name);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->isEnabled());
  EXPECT_EQ(link->textFormat(), Qt::RichText);
  EXPECT_TRUE(link->text().contains(qtText(HostInputSettingsModel::kKeyboardSettingsTitle)));
  EXPECT_EQ(opened, 0);
  emit link->linkActivated(QStringLiteral("#"));
  EXPECT_EQ(opened, 1);
}

TEST_F(SettingsWindowTest, VerifyThatTheSourceListsAreReadAgainAndKeepTheStoredChoice) {
  const std::string key(HostInputSettingsModel::kLatinKey);
  ASSERT_TRUE(defaults_.set(key, runtime::PropertyValue("xkb:us::eng")).ok());
  show();
  EXPECT_EQ(find<QComboBox>(kLatinSource)->currentData().toString(), QStringLiteral("xkb:us::eng"));

  latinSources_.insert(latinSources_.begin(), {"xkb:gb::eng", "English (UK)"});
  window_->applicationDidBecomeActive();
  pump();
  const QComboBox* latin = find<QComboBox>(kLatinSource);
  ASSERT_EQ(latin->count(), 3);
  EXPECT_EQ(latin->itemData(1).toString(), QStringLiteral("xkb:gb::eng"));
  EXPECT_EQ(latin->currentData().toString(), QStringLiteral("xkb:us::eng"));

  latinSources_.clear();
  window_->applicationDidBecomeActive();
  pump();
  latin = find<QComboBox>(kLatinSource);
  EXPECT_EQ(latin->count(), 1);
  EXPECT_EQ(latin->currentIndex(), -1);
  EXPECT_EQ(*defaults_.get(key)->stringValue(), "xkb:us::eng");
}

// Verify that "指定" on a row below the fold brings the editor it opens into view with the
// recorder focused, that a model change leaves the open editor as it is, and that the editor's
// completion closes it.
TEST_F(SettingsWindowTest, VerifyThatTheOpenedShortcutEditorIsScrolledIntoView) {
  show();
  ASSERT_EQ(scrollBar()->value(), 0);
  shoot("settings-editor-before");
  find<QPushButton>(QStringLiteral("vesk.host.settings.specify.applicationWindows"))->click();
  pump();
  shoot("settings-editor-opened");

  const QPointer<ShortcutEditorWidget> editor = find<ShortcutEditorWidget>(kEditor);
  ASSERT_TRUE(editor);
  EXPECT_EQ(window_->shortcutEditor(), editor.data());
  EXPECT_TRUE(inView(editor)) << "scrolled to " << scrollBar()->value();
  EXPECT_TRUE(editor->recorder()->hasFocus());

  const int scrolled = scrollBar()->value();
  model_->keepsMacAwake.set(true);
  pump();
  ASSERT_TRUE(editor && find<ShortcutEditorWidget>(kEditor) == editor.data()) << "the open editor was replaced";
  EXPECT_TRUE(editor->recorder()->hasFocus());
  EXPECT_EQ(scrollBar()->value(), scrolled);

  find<QPushButton>(QStringLiteral("vesk.host.settings.shortcutCancel"))->click();
  pump();
  EXPECT_EQ(find<ShortcutEditorWidget>(kEditor), nullptr);
  EXPECT_EQ(window_->shortcutEditor(), nullptr);
}

}  // namespace
}  // namespace vesk::host::ui
