#include "Vesk_Desktop_Host/ui/HostSettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

#include "Vesk_Desktop_Host/ui/ConnectionHelpView.h"
#include "Vesk_Desktop_Host/ui/ShortcutEditorWidget.h"
#include "core/input/desktop/MacSpaceSwitchPolicy.h"

namespace vesk::host::ui {
namespace {

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// One grouped section: an optional header, a framed box for the content, an optional footer.
struct Section {
  QVBoxLayout* content;
};

Section addSection(QVBoxLayout& form, QWidget* parent, std::string_view header, std::string_view footer) {
  if (!header.empty()) {
    auto* title = new QLabel(text(header), parent);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setContentsMargins(4, 6, 0, 0);
    form.addWidget(title);
  }
  auto* box = new QFrame(parent);
  box->setFrameShape(QFrame::StyledPanel);
  auto* content = new QVBoxLayout(box);
  content->setContentsMargins(12, 8, 12, 8);
  content->setSpacing(6);
  form.addWidget(box);
  if (!footer.empty()) {
    auto* note = new QLabel(text(footer), parent);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    QFont small = note->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    note->setFont(small);
    note->setContentsMargins(4, 0, 4, 4);
    form.addWidget(note);
  }
  return {content};
}

QLabel* caption(std::string_view s, QWidget* parent) {
  auto* label = new QLabel(text(s), parent);
  label->setWordWrap(true);
  label->setForegroundRole(QPalette::PlaceholderText);
  QFont small = label->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  label->setFont(small);
  return label;
}

QLabel* link(std::string_view title, const std::string& url, const std::function<void(const std::string&)>& openURL,
             QWidget* parent) {
  auto* label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                               .arg(QString::fromStdString(url).toHtmlEscaped(), text(title).toHtmlEscaped()),
                           parent);
  label->setTextFormat(Qt::RichText);
  QObject::connect(label, &QLabel::linkActivated, label, [openURL, url](const QString&) {
    if (openURL) openURL(url);
  });
  return label;
}

}  // namespace

HostSettingsWindow::HostSettingsWindow(HostAppModel& model, Services services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(std::move(services)),
      input_(*services_.defaults, services_.input),
      diagnostics_(HostBundleInfo::current(), services_.operatingSystemVersion,
                   [] { return std::chrono::system_clock::now(); }) {
  setObjectName(text(HostSettingsContent::kAccessibilityID));
  setWindowTitle(text(HostSettingsContent::kWindowTitle));
  setFixedSize(HostSettingsContent::kWidth, HostSettingsContent::kHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(scroll_);
  observer_ = model_.observation().addObserver([this](HostAppProperty) { scheduleRender(); });
  if (services_.updates) updatesObserver_ = services_.updates->addObserver([this] { scheduleRender(); });
  render();
}

HostSettingsWindow::~HostSettingsWindow() {
  model_.observation().removeObserver(observer_);
  if (services_.updates) services_.updates->removeObserver(updatesObserver_);
}

void HostSettingsWindow::scheduleRender() {
  // Controls are rebuilt outside the event that changed the model, never under their own signal.
  if (renderPending_) return;
  renderPending_ = true;
  QTimer::singleShot(0, this, [this] { render(); });
}

void HostSettingsWindow::applicationDidBecomeActive() {
  input_.applicationDidBecomeActive();
  scheduleRender();
}

void HostSettingsWindow::render() {
  renderPending_ = false;
  HostSettingsState state = HostSettingsState::from(model_, *services_.defaults, services_.osMajorVersion);
  if (services_.updates) {
    state.hasUpdater = services_.updates->hasUpdater();
    state.automaticallyChecks = services_.updates->automaticallyChecks();
    state.automaticallyDownloads = services_.updates->automaticallyDownloads();
    state.updateStatus = services_.updates->status();
  }
  state.version = HostBundleInfo::current().shortVersion.value_or(std::string());
  const HostSettingsContent content = HostSettingsContent::make(state);

  const int scrolled = scroll_->verticalScrollBar()->value();
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  editorWidget_ = nullptr;
  auto* page = new QWidget();
  auto* form = new QVBoxLayout(page);
  form->setContentsMargins(20, 16, 20, 20);
  form->setSpacing(4);

  // 1. Updates.
  {
    Section s = addSection(*form, page, HostSettingsContent::kUpdateHeader, {});
    auto* versionRow = new QHBoxLayout();
    versionRow->addWidget(new QLabel(text(HostSettingsContent::kVersionLabel), page));
    versionRow->addStretch();
    versionRow->addWidget(new QLabel(QString::fromStdString(content.version), page));
    s.content->addLayout(versionRow);
    auto* checks = new QCheckBox(text(HostSettingsContent::kAutomaticallyChecks), page);
    checks->setObjectName(text(HostSettingsContent::kAutomaticallyChecksID));
    checks->setChecked(content.automaticallyChecks);
    QObject::connect(checks, &QCheckBox::toggled, this, [this](bool on) {
      if (services_.updates) services_.updates->setAutomaticallyChecks(on);
    });
    s.content->addWidget(checks);
    auto* downloads = new QCheckBox(text(HostSettingsContent::kAutomaticallyDownloads), page);
    downloads->setObjectName(text(HostSettingsContent::kAutomaticallyDownloadsID));
    downloads->setChecked(content.automaticallyDownloads);
    QObject::connect(downloads, &QCheckBox::toggled, this, [this](bool on) {
      if (services_.updates) services_.updates->setAutomaticallyDownloads(on);
    });
    s.content->addWidget(downloads);
    auto* check = new QPushButton(text(HostSettingsContent::kCheckForUpdates), page);
    check->setObjectName(QStringLiteral("vesk.host.settings.checkForUpdates"));
    QObject::connect(check, &QPushButton::clicked, this, [this] {
      if (services_.updates) services_.updates->checkForUpdates();
      scheduleRender();
    });
    auto* checkRow = new QHBoxLayout();
    checkRow->addWidget(check);
    checkRow->addStretch();
    s.content->addLayout(checkRow);
    if (content.updateStatus) s.content->addWidget(caption(*content.updateStatus, page));
    s.content->parentWidget()->setEnabled(content.updateSectionEnabled);
  }
  // 2. Launch at login.
  {
    Section s = addSection(*form, page, {}, HostSettingsContent::kLaunchAtLoginFooter);
    auto* toggle = new QCheckBox(text(HostSettingsContent::kLaunchAtLogin), page);
    toggle->setObjectName(QStringLiteral("vesk.host.settings.launchAtLogin"));
    toggle->setChecked(content.launchAtLogin);
    QObject::connect(toggle, &QCheckBox::toggled, this, [this](bool on) {
      if (services_.setLaunchAtLogin) services_.setLaunchAtLogin(on);
      // A refused change springs back to what the model read afterwards.
      scheduleRender();
    });
    s.content->addWidget(toggle);
  }
  // 3. Keep awake, and the help.
  {
    Section s = addSection(*form, page, {}, HostSettingsContent::kKeepAwakeFooter);
    auto* toggle = new QCheckBox(text(HostSettingsContent::kKeepAwake), page);
    toggle->setObjectName(QStringLiteral("vesk.host.settings.keepAwake"));
    toggle->setChecked(content.keepsMacAwake);
    QObject::connect(toggle, &QCheckBox::toggled, this, [this](bool on) {
      if (services_.setKeepsMacAwake) services_.setKeepsMacAwake(on);
    });
    s.content->addWidget(toggle);
    auto* help = new QPushButton(text(HostSettingsContent::kRecoveryHelp), page);
    help->setObjectName(QStringLiteral("vesk.host.settings.recoveryHelp"));
    QObject::connect(help, &QPushButton::clicked, this, [this] { showRecoveryHelp(); });
    auto* row = new QHBoxLayout();
    row->addWidget(help);
    row->addStretch();
    s.content->addLayout(row);
  }
  // 4. Unregister.
  if (content.showsUnregister) {
    Section s = addSection(*form, page, {}, HostSettingsContent::kUnregisterFooter);
    auto* button = new QPushButton(text(HostSettingsContent::kUnregister), page);
    button->setObjectName(QStringLiteral("vesk.host.settings.unregister"));
    button->setStyleSheet(QStringLiteral("color: #c62828;"));
    button->setEnabled(content.registrationButtonsEnabled);
    QObject::connect(button, &QPushButton::clicked, this, [this] {
      const bool go = services_.confirm ? services_.confirm(Confirmation::unregister) : [this] {
        QMessageBox alert(this);
        alert.setIcon(QMessageBox::Warning);
        alert.setText(text(HostSettingsContent::kUnregisterAlertTitle));
        alert.setInformativeText(text(HostSettingsContent::kUnregisterAlertMessage));
        QPushButton* confirm =
            alert.addButton(text(HostSettingsContent::kUnregisterAlertConfirm), QMessageBox::DestructiveRole);
        QPushButton* cancel = alert.addButton(text(HostSettingsContent::kCancel), QMessageBox::RejectRole);
        alert.setDefaultButton(cancel);
        alert.setEscapeButton(cancel);
        alert.exec();
        return alert.clickedButton() == confirm;
      }();
      if (go && services_.unregisterMac) services_.unregisterMac();
    });
    auto* row = new QHBoxLayout();
    row->addWidget(button);
    row->addStretch();
    s.content->addLayout(row);
  }
  // 5. Fast Space switching.
  if (content.showsFastSpaceSwitch) {
    Section s = addSection(*form, page, {}, HostSettingsContent::kFastSpaceSwitchFooter);
    auto* toggle = new QCheckBox(text(HostSettingsContent::kFastSpaceSwitch), page);
    toggle->setObjectName(text(HostSettingsContent::kFastSpaceSwitchID));
    toggle->setChecked(content.fastSpaceSwitch);
    QObject::connect(toggle, &QCheckBox::toggled, this, [this](bool on) {
      (void)services_.defaults->set(input::MacSpaceSwitchPolicy::kPreferenceKey, runtime::PropertyValue(on));
    });
    s.content->addWidget(toggle);
  }
  // 6. Rebuild the local registration.
  if (content.showsRebuild) {
    Section s = addSection(*form, page, {}, HostSettingsContent::kRebuildFooter);
    auto* button = new QPushButton(text(HostSettingsContent::kRebuild), page);
    button->setObjectName(QStringLiteral("vesk.host.settings.rebuild"));
    button->setEnabled(content.registrationButtonsEnabled);
    QObject::connect(button, &QPushButton::clicked, this, [this] {
      const bool go = services_.confirm ? services_.confirm(Confirmation::rebuild) : [this] {
        QMessageBox alert(this);
        alert.setIcon(QMessageBox::Warning);
        alert.setText(text(HostSettingsContent::kRebuildAlertTitle));
        alert.setInformativeText(text(HostSettingsContent::kRebuildAlertMessage));
        QPushButton* confirm = alert.addButton(text(HostSettingsContent::kRebuildAlertConfirm), QMessageBox::AcceptRole);
        QPushButton* cancel = alert.addButton(text(HostSettingsContent::kCancel), QMessageBox::RejectRole);
        alert.setDefaultButton(cancel);
        alert.setEscapeButton(cancel);
        alert.exec();
        return alert.clickedButton() == confirm;
      }();
      if (go && services_.prepareForNewAccount) services_.prepareForNewAccount();
    });
    auto* row = new QHBoxLayout();
    row->addWidget(button);
    row->addStretch();
    s.content->addLayout(row);
  }
  // 7. The registration error.
  if (content.registrationError) {
    Section s = addSection(*form, page, {}, {});
    auto* error = new QLabel(QString::fromStdString(*content.registrationError), page);
    error->setObjectName(QStringLiteral("vesk.host.settings.registrationError"));
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color: #c62828;"));
    error->setAccessibleName(QString::fromStdString(*content.registrationErrorAccessibilityLabel));
    s.content->addWidget(error);
  }
  // 8. Input settings.
  addInputSections(*form);
  // 9. Help.
  {
    Section s = addSection(*form, page, HostSettingsContent::kHelpHeader, {});
    s.content->addWidget(link(HostSettingsContent::kSupportLink, HostSettingsContent::supportURL(), services_.openURL, page));
    s.content->addWidget(
        link(HostSettingsContent::kDownloadLink, HostSettingsContent::downloadURL(), services_.openURL, page));
    s.content->addWidget(link(HostSettingsContent::kPrivacyLink, HostSettingsContent::privacyURL(), services_.openURL, page));
    s.content->addWidget(
        link(HostSettingsContent::kLicensesLink, HostSettingsContent::licensesURL(), services_.openURL, page));
    auto* exportButton = new QPushButton(text(HostSettingsContent::kExportDiagnostics), page);
    exportButton->setObjectName(QStringLiteral("vesk.host.settings.exportDiagnostics"));
    QObject::connect(exportButton, &QPushButton::clicked, this, [this] { exportDiagnostics(); });
    auto* row = new QHBoxLayout();
    row->addWidget(exportButton);
    row->addStretch();
    s.content->addLayout(row);
  }
  form->addStretch();
  scroll_->setWidget(page);
  scroll_->verticalScrollBar()->setValue(scrolled);
}

void HostSettingsWindow::addInputSections(QVBoxLayout& form) {
  QWidget* page = form.parentWidget();
  {
    Section s = addSection(form, page, HostInputSettingsModel::kShortcutsHeader, {});
    s.content->addWidget(caption(HostInputSettingsModel::kShortcutsExplanation, page));
    for (const auto& row : input_.rows()) {
      auto* line = new QHBoxLayout();
      auto* labels = new QVBoxLayout();
      labels->setSpacing(0);
      labels->addWidget(new QLabel(QString::fromStdString(row.title), page));
      labels->addWidget(caption(row.status, page));
      line->addLayout(labels);
      line->addStretch();
      auto* specify = new QPushButton(text(HostInputSettingsModel::kSpecifyTitle), page);
      specify->setObjectName(QStringLiteral("vesk.host.settings.specify.") +
                             QString::fromUtf8(input::rawValue(row.gesture).data()));
      const input::MacSystemGesture gesture = row.gesture;
      QObject::connect(specify, &QPushButton::clicked, this, [this, gesture] {
        input_.specify(gesture);
        editor_ = input_.makeEditor();
        scheduleRender();
      });
      auto* follow = new QPushButton(text(HostInputSettingsModel::kFollowSystemTitle), page);
      QObject::connect(follow, &QPushButton::clicked, this, [this, gesture] {
        input_.followSystem(gesture);
        scheduleRender();
      });
      line->addWidget(specify);
      line->addWidget(follow);
      s.content->addLayout(line);
    }
    if (input_.recording() && editor_) {
      editorWidget_ = new ShortcutEditorWidget(*editor_, [this](std::optional<input::MacSystemShortcut> shortcut) {
        input_.editorCompleted(shortcut);
        editor_.reset();
        scheduleRender();
      }, page);
      s.content->addWidget(editorWidget_);
    }
    // The keyboard pane of another system: shown as the text it is, opened nowhere.
    auto* keyboard = new QLabel(text(HostInputSettingsModel::kKeyboardSettingsTitle), page);
    keyboard->setEnabled(false);
    s.content->addWidget(keyboard);
  }
  {
    Section s = addSection(form, page, HostInputSettingsModel::kSourcesHeader, {});
    auto* pickers = new QFormLayout();
    for (const input::InputModeIntent mode : {input::InputModeIntent::japanese, input::InputModeIntent::latin}) {
      auto* picker = new QComboBox(page);
      picker->setObjectName(mode == input::InputModeIntent::japanese ? QStringLiteral("vesk.host.settings.japaneseSource")
                                                                     : QStringLiteral("vesk.host.settings.latinSource"));
      const std::string stored = input_.source(mode);
      int selected = -1;
      for (const auto& option : input_.options(mode)) {
        if (option.value == stored) selected = picker->count();
        picker->addItem(QString::fromStdString(option.name), QString::fromStdString(option.value));
      }
      // A stored source the system no longer lists stays stored and shows as nothing chosen.
      picker->setCurrentIndex(selected);
      QObject::connect(picker, &QComboBox::activated, this, [this, picker, mode](int index) {
        (void)input_.setSource(mode, picker->itemData(index).toString().toStdString());
      });
      pickers->addRow(text(mode == input::InputModeIntent::japanese ? HostInputSettingsModel::kJapanesePickerTitle
                                                                    : HostInputSettingsModel::kLatinPickerTitle),
                      picker);
    }
    s.content->addLayout(pickers);
    s.content->addWidget(caption(HostInputSettingsModel::kSourcesExplanation, page));
  }
}

void HostSettingsWindow::showRecoveryHelp() {
  if (!helpSheet_) {
    helpSheet_ = new ConnectionHelpSheet(services_.openURL, this);
    helpSheet_->setWindowModality(Qt::WindowModal);
  }
  helpSheet_->show();
  helpSheet_->raise();
}

void HostSettingsWindow::exportDiagnostics() {
  // The snapshot is the model as it is when the button is pressed.
  const bool made = diagnostics_.begin(model_);
  if (made) {
    const std::optional<std::filesystem::path> path =
        services_.chooseExportPath ? services_.chooseExportPath() : std::nullopt;
    if (diagnostics_.finish(path) != HostDiagnosticExport::Outcome::failed) return;
  }
  const std::string message = diagnostics_.error().value_or(std::string(HostDiagnosticExport::kFailedMessage));
  if (services_.showError) {
    services_.showError(message);
  } else {
    QMessageBox::warning(this, text(HostSettingsContent::kExportDiagnostics), QString::fromStdString(message));
  }
}

}  // namespace vesk::host::ui
