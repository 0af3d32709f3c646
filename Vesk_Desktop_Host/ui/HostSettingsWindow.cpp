/*
 * Shows the settings form and keeps it in step with the app model, the preferences and the update
 * service. The form is built once, and `render` then rewrites texts, visibility and enabled states
 * from the current values. Observers and several click handlers leave the widgets alone and queue
 * one render for a later turn of the event loop. A user's flip goes out to a service or the
 * preferences, not into state of the window's own. The shortcut editor is created and removed
 * while the form lives, and its widget must leave the form before the editor model it borrows is
 * released.
 */
#include "Vesk_Desktop_Host/ui/HostSettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QShowEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

#include "Vesk_Desktop_Host/ui/ConnectionHelpView.h"
#include "Vesk_Desktop_Host/ui/QtText.h"
#include "Vesk_Desktop_Host/ui/ShortcutEditorWidget.h"
#include "core/input/desktop/MacSpaceSwitchPolicy.h"

namespace vesk::host::ui {
namespace {

// Secondary text in the placeholder colour at nine tenths of the label's font size: 10 pt becomes
// 9 pt. The text may be empty for a label that render fills later.
QLabel* caption(std::string_view s, QWidget* parent) {
  auto* label = plainLabel(qtText(s), parent);
  label->setWordWrap(true);
  label->setForegroundRole(QPalette::PlaceholderText);
  QFont small = label->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  label->setFont(small);
  return label;
}

// The address and the title are escaped before they enter the markup, so an ampersand or a quote
// in either cannot break it. The handler holds `url` by copy, because it runs after the caller's
// string is gone.
QLabel* link(std::string_view title, const std::string& url, const std::function<void(const std::string&)>& openURL,
             QWidget* parent) {
  auto* label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                               .arg(QString::fromStdString(url).toHtmlEscaped(), qtText(title).toHtmlEscaped()),
                           parent);
  label->setTextFormat(Qt::RichText);
  QObject::connect(label, &QLabel::linkActivated, label, [openURL, url](const QString&) {
    if (openURL) openURL(url);
  });
  return label;
}

// Shows `on` without the signal of a user's flip, which would call the service again.
void showChecked(QCheckBox& box, bool on) {
  const QSignalBlocker quiet(&box);
  box.setChecked(on);
}

// The modal warning that asks before a registration change: `confirmTitle` with `confirmRole`,
// and "キャンセル", which is the default and answers Esc. True when confirmed.
bool askInAlert(QWidget* parent, std::string_view title, std::string_view message, std::string_view confirmTitle,
                QMessageBox::ButtonRole confirmRole) {
  QMessageBox alert(parent);
  alert.setIcon(QMessageBox::Warning);
  alert.setText(qtText(title));
  alert.setInformativeText(qtText(message));
  QPushButton* confirm = alert.addButton(qtText(confirmTitle), confirmRole);
  QPushButton* cancel = alert.addButton(qtText(HostSettingsContent::kCancel), QMessageBox::RejectRole);
  alert.setDefaultButton(cancel);
  alert.setEscapeButton(cancel);
  // Runs a nested event loop, so queued renders can still run behind the open alert.
  alert.exec();
  // Cancel and Esc leave a button other than `confirm` as the clicked one, so they count as no.
  return alert.clickedButton() == confirm;
}

}  // namespace

// addSection makes no label for an empty header or footer, so either pointer can be null; the box
// exists in every section.
void HostSettingsWindow::Section::setVisible(bool visible) const {
  if (header) header->setVisible(visible);
  box->setVisible(visible);
  if (footer) footer->setVisible(visible);
}

// `input_` and `diagnostics_` are initialized from `services_` after it has taken over the
// argument, so it must be declared before them. `services_.defaults` is dereferenced here and must
// not be null.
HostSettingsWindow::HostSettingsWindow(HostAppModel& model, Services services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(std::move(services)),
      input_(*services_.defaults, services_.input),
      diagnostics_(HostBundleInfo::current(), services_.operatingSystemVersion,
                   [] { return std::chrono::system_clock::now(); }) {
  setObjectName(qtText(HostSettingsContent::kAccessibilityID));
  setWindowTitle(qtText(HostSettingsContent::kWindowTitle));
  setFixedSize(HostSettingsContent::kWidth, HostSettingsContent::kHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(scroll_);
  // Created without a parent because the scroll area takes ownership in setWidget below, once the
  // form is filled.
  page_ = new QWidget();
  form_ = new QVBoxLayout(page_);
  form_->setContentsMargins(20, 16, 20, 20);
  form_->setSpacing(4);
  buildForm();
  scroll_->setWidget(page_);
  // The model and update callbacks capture this window, so the destructor removes both. They queue
  // a render instead of touching widgets while the notifier is still running.
  observer_ = model_.observation().addObserver([this](HostAppProperty) { scheduleRender(); });
  if (services_.updates) updatesObserver_ = services_.updates->addObserver([this] { scheduleRender(); });
  input_.setOnChanged([this] { scheduleRender(); });
  // Called directly, so that the texts, switches and section visibility are filled in before the
  // window is first shown.
  render();
}

void HostSettingsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimized window is
  // restored; only a show by the program refreshes the input settings.
  if (!event->spontaneous()) input_.refresh();
}

void HostSettingsWindow::closeEvent(QCloseEvent* event) {
  input_.windowClosed();
  QWidget::closeEvent(event);
}

// The model and the update service must still be alive here, because the window deregisters from
// them. The test for `updates` mirrors the constructor's, so an observer is removed only where one
// was added.
HostSettingsWindow::~HostSettingsWindow() {
  model_.observation().removeObserver(observer_);
  if (services_.updates) services_.updates->removeObserver(updatesObserver_);
}

// Appends to the form, so the order of the calls is the order on the page. An empty header or
// footer adds no label. Callers put their widgets into `content`, whose layout makes them children
// of the box.
HostSettingsWindow::Section HostSettingsWindow::addSection(std::string_view header, std::string_view footer) {
  Section section;
  if (!header.empty()) {
    section.header = plainLabel(qtText(header), page_);
    QFont bold = section.header->font();
    bold.setBold(true);
    section.header->setFont(bold);
    section.header->setContentsMargins(4, 6, 0, 0);
    form_->addWidget(section.header);
  }
  section.box = new QFrame(page_);
  section.box->setFrameShape(QFrame::StyledPanel);
  section.content = new QVBoxLayout(section.box);
  section.content->setContentsMargins(12, 8, 12, 8);
  section.content->setSpacing(6);
  form_->addWidget(section.box);
  if (!footer.empty()) {
    section.footer = caption(footer, page_);
    section.footer->setContentsMargins(4, 0, 4, 4);
    form_->addWidget(section.footer);
  }
  return section;
}

// `flipped` runs when code changes the checked state as well as when the user does, which is why
// render sets the switches through showChecked.
QCheckBox* HostSettingsWindow::addToggle(const Section& section, std::string_view title, const QString& id,
                                         std::function<void(bool)> flipped) {
  auto* toggle = new QCheckBox(qtText(title), page_);
  toggle->setObjectName(id);
  QObject::connect(toggle, &QCheckBox::toggled, this, std::move(flipped));
  section.content->addWidget(toggle);
  return toggle;
}

QPushButton* HostSettingsWindow::addButtonRow(const Section& section, std::string_view title, const QString& id,
                                              std::function<void()> clicked) {
  auto* button = new QPushButton(qtText(title), page_);
  button->setObjectName(id);
  QObject::connect(button, &QPushButton::clicked, this, std::move(clicked));
  // The stretch takes the rest of the row, so the button keeps its natural width instead of
  // spanning the form.
  auto* row = new QHBoxLayout();
  row->addWidget(button);
  row->addStretch();
  section.content->addLayout(row);
  return button;
}

void HostSettingsWindow::scheduleRender() {
  // The widgets change outside the event that changed the model, never under their own signal.
  if (renderPending_) return;
  // Changes within one turn of the event loop share a render: three calls before the timer fires
  // start one timer. The window is the timer's context, so a render still pending when it is
  // destroyed is dropped.
  renderPending_ = true;
  QTimer::singleShot(0, this, [this] { render(); });
}

void HostSettingsWindow::applicationDidBecomeActive() {
  // The input model is told first, so the queued render shows what it holds afterwards.
  input_.applicationDidBecomeActive();
  scheduleRender();
}

bool HostSettingsWindow::confirm(Confirmation which) {
  // A supplied `confirm` replaces the alert altogether, and its answer is taken as it is.
  if (services_.confirm) return services_.confirm(which);
  using C = HostSettingsContent;
  // The role affects where the platform's style places the confirming button; a confirmed alert
  // returns true with either role.
  return which == Confirmation::unregister
             ? askInAlert(this, C::kUnregisterAlertTitle, C::kUnregisterAlertMessage, C::kUnregisterAlertConfirm,
                          QMessageBox::DestructiveRole)
             : askInAlert(this, C::kRebuildAlertTitle, C::kRebuildAlertMessage, C::kRebuildAlertConfirm,
                          QMessageBox::AcceptRole);
}

// Creates every section up front, even those hidden at present, and leaves the current values to
// render. Widgets that change later are kept in members; the others are reached only through the
// page's widget tree, which owns them.
void HostSettingsWindow::buildForm() {
  using C = HostSettingsContent;
  // 1. Updates.
  updateSection_ = addSection(C::kUpdateHeader, {});
  {
    auto* versionRow = new QHBoxLayout();
    versionRow->addWidget(plainLabel(qtText(C::kVersionLabel), page_));
    versionRow->addStretch();
    version_ = plainLabel(page_);
    versionRow->addWidget(version_);
    updateSection_.content->addLayout(versionRow);
    automaticallyChecks_ = addToggle(updateSection_, C::kAutomaticallyChecks, qtText(C::kAutomaticallyChecksID),
                                     [this](bool on) {
                                       if (services_.updates) services_.updates->setAutomaticallyChecks(on);
                                     });
    automaticallyDownloads_ = addToggle(updateSection_, C::kAutomaticallyDownloads,
                                        qtText(C::kAutomaticallyDownloadsID), [this](bool on) {
                                          if (services_.updates) services_.updates->setAutomaticallyDownloads(on);
                                        });
    checkForUpdates_ = addButtonRow(updateSection_, C::kCheckForUpdates,
                                    QStringLiteral("vesk.host.settings.checkForUpdates"), [this] {
                                      // The render that follows shows a status set by this call
                                      // even if the service sends no notice of it.
                                      if (services_.updates) services_.updates->checkForUpdates();
                                      scheduleRender();
                                    });
    updateStatus_ = caption({}, page_);
    updateSection_.content->addWidget(updateStatus_);
  }
  // 2. Launch at login.
  launchAtLogin_ = addToggle(addSection({}, C::kLaunchAtLoginFooter), C::kLaunchAtLogin,
                             QStringLiteral("vesk.host.settings.launchAtLogin"), [this](bool on) {
                               if (services_.setLaunchAtLogin) services_.setLaunchAtLogin(on);
                               // A refused change springs back to what the model read afterwards.
                               scheduleRender();
                             });
  // 3. Keep awake, and the help.
  {
    const Section s = addSection({}, C::kKeepAwakeFooter);
    keepAwake_ = addToggle(s, C::kKeepAwake, QStringLiteral("vesk.host.settings.keepAwake"), [this](bool on) {
      if (services_.setKeepsMacAwake) services_.setKeepsMacAwake(on);
    });
    addButtonRow(s, C::kRecoveryHelp, QStringLiteral("vesk.host.settings.recoveryHelp"),
                 [this] { showRecoveryHelp(); });
  }
  // 4. Unregister.
  unregisterSection_ = addSection({}, C::kUnregisterFooter);
  unregister_ = addButtonRow(unregisterSection_, C::kUnregister, QStringLiteral("vesk.host.settings.unregister"),
                             [this] {
                               // The question comes first, and only a yes reaches the service;
                               // without the callback a yes changes nothing.
                               if (confirm(Confirmation::unregister) && services_.unregisterMac) {
                                 services_.unregisterMac();
                               }
                             });
  unregister_->setStyleSheet(QStringLiteral("color: #c62828;"));
  // 5. Fast Space switching.
  fastSpaceSwitchSection_ = addSection({}, C::kFastSpaceSwitchFooter);
  // Written straight to the preferences, the same store HostSettingsState::from consults for this
  // switch on the next render.
  fastSpaceSwitch_ = addToggle(fastSpaceSwitchSection_, C::kFastSpaceSwitch, qtText(C::kFastSpaceSwitchID),
                               [this](bool on) {
                                 (void)services_.defaults->set(input::MacSpaceSwitchPolicy::kPreferenceKey,
                                                               runtime::PropertyValue(on));
                               });
  // 6. Rebuild the local registration.
  rebuildSection_ = addSection({}, C::kRebuildFooter);
  rebuild_ = addButtonRow(rebuildSection_, C::kRebuild, QStringLiteral("vesk.host.settings.rebuild"), [this] {
    if (confirm(Confirmation::rebuild) && services_.prepareForNewAccount) services_.prepareForNewAccount();
  });
  // 7. The registration error.
  errorSection_ = addSection({}, {});
  registrationError_ = plainLabel(page_);
  registrationError_->setObjectName(QStringLiteral("vesk.host.settings.registrationError"));
  registrationError_->setWordWrap(true);
  registrationError_->setStyleSheet(QStringLiteral("color: #c62828;"));
  errorSection_.content->addWidget(registrationError_);
  // 8. Input settings.
  buildInputSections();
  // 9. Help.
  {
    const Section s = addSection(C::kHelpHeader, {});
    s.content->addWidget(link(C::kSupportLink, C::supportURL(), services_.openURL, page_));
    s.content->addWidget(link(C::kDownloadLink, C::downloadURL(), services_.openURL, page_));
    s.content->addWidget(link(C::kPrivacyLink, C::privacyURL(), services_.openURL, page_));
    s.content->addWidget(link(C::kLicensesLink, C::licensesURL(), services_.openURL, page_));
    addButtonRow(s, C::kExportDiagnostics, QStringLiteral("vesk.host.settings.exportDiagnostics"),
                 [this] { exportDiagnostics(); });
  }
  // Takes the spare height when sections are hidden, so the visible ones stay together at the top.
  form_->addStretch();
}

// Builds the shortcut list and the two source pickers. The number of gesture rows is settled here;
// later renders only update their labels by position.
void HostSettingsWindow::buildInputSections() {
  using M = HostInputSettingsModel;
  // Only the layout is kept: the editor is inserted into it later, and this section is not hidden
  // by render.
  shortcuts_ = addSection(M::kShortcutsHeader, {}).content;
  shortcuts_->addWidget(caption(M::kShortcutsExplanation, page_));
  // The gestures are fixed; render fills in their titles and status lines.
  for (const auto& row : input_.rows()) {
    auto* line = new QHBoxLayout();
    auto* labels = new QVBoxLayout();
    labels->setSpacing(0);
    ShortcutRow shown{plainLabel(page_), caption({}, page_)};
    labels->addWidget(shown.title);
    labels->addWidget(shown.status);
    // Position i here belongs to position i of `input_.rows()`, which is how renderInputSections
    // pairs them.
    shortcutRows_.push_back(shown);
    line->addLayout(labels);
    line->addStretch();
    // Copied out of the row because the handlers below outlive the loop and the list it runs over.
    const input::MacSystemGesture gesture = row.gesture;
    auto* specify = new QPushButton(qtText(M::kSpecifyTitle), page_);
    specify->setObjectName(QStringLiteral("vesk.host.settings.specify.") + qtText(input::rawValue(gesture)));
    QObject::connect(specify, &QPushButton::clicked, this, [this, gesture] {
      input_.specify(gesture);
      // The old widget goes before `editor_` is replaced, because it borrows the model held there.
      closeEditorWidget();
      editor_ = input_.makeEditor();
      // The new number marks a widget of an earlier opening as stale; the render queued next makes
      // the new one.
      ++editorOpening_;
      scheduleRender();
    });
    auto* follow = new QPushButton(qtText(M::kFollowSystemTitle), page_);
    QObject::connect(follow, &QPushButton::clicked, this, [this, gesture] {
      input_.followSystem(gesture);
      scheduleRender();
    });
    line->addWidget(specify);
    line->addWidget(follow);
    shortcuts_->addLayout(line);
  }
  // The index just after the gesture rows: with the explanation at 0 and, say, three gestures at 1
  // to 3, it is 4. The keyboard line is added afterwards, so an inserted editor lands between the
  // rows and that line.
  editorSlot_ = shortcuts_->count();
  // The desktop's keyboard settings where a program opens them, else where they are.
  const HostInputSettingsModel::KeyboardSettingsLine keyboardLine = input_.keyboardSettingsLine();
  QLabel* keyboard = nullptr;
  if (keyboardLine.opens) {
    // The link carries no address: the click goes to the model, which starts the program.
    keyboard = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(qtText(keyboardLine.text).toHtmlEscaped()), page_);
    keyboard->setTextFormat(Qt::RichText);
    QObject::connect(keyboard, &QLabel::linkActivated, this, [this](const QString&) {
      (void)input_.openKeyboardSettings();
    });
  } else {
    keyboard = caption(keyboardLine.text, page_);
  }
  keyboard->setObjectName(QStringLiteral("vesk.host.settings.keyboardSettings"));
  keyboard->setWordWrap(true);
  shortcuts_->addWidget(keyboard);

  const Section sources = addSection(M::kSourcesHeader, {});
  auto* pickers = new QFormLayout();
  for (const input::InputModeIntent mode : {input::InputModeIntent::japanese, input::InputModeIntent::latin}) {
    const bool japanese = mode == input::InputModeIntent::japanese;
    auto* picker = new QComboBox(page_);
    picker->setObjectName(japanese ? QStringLiteral("vesk.host.settings.japaneseSource")
                                   : QStringLiteral("vesk.host.settings.latinSource"));
    // `activated` is sent for a user's choice and not when render sets the index, so rendering
    // stores nothing. The item's data, not its visible name, is what goes to the model.
    QObject::connect(picker, &QComboBox::activated, this, [this, picker, mode](int index) {
      (void)input_.setSource(mode, picker->itemData(index).toString().toStdString());
    });
    (japanese ? japaneseSource_ : latinSource_) = picker;
    pickers->addRow(qtText(japanese ? M::kJapanesePickerTitle : M::kLatinPickerTitle), picker);
  }
  sources.content->addLayout(pickers);
  sources.content->addWidget(caption(M::kSourcesExplanation, page_));
}

// Keeps no record of what changed and applies the current values in full, so it can run at any
// time after buildForm and more than once.
void HostSettingsWindow::render() {
  // Cleared first, so a change announced while this runs queues another render instead of being
  // lost.
  renderPending_ = false;
  HostSettingsState state = HostSettingsState::from(model_, *services_.defaults, services_.osMajorVersion);
  // Without an update service the defaults stay: `hasUpdater` is false and the section is
  // disabled.
  if (services_.updates) {
    state.hasUpdater = services_.updates->hasUpdater();
    state.checksCanWork = services_.updates->checksCanWork();
    state.automaticallyChecks = services_.updates->automaticallyChecks();
    state.automaticallyDownloads = services_.updates->automaticallyDownloads();
    state.updateStatus = services_.updates->status();
  }
  // A missing version becomes an empty string, which `make` turns into the dash.
  state.version = HostBundleInfo::current().shortVersion.value_or(std::string());
  const HostSettingsContent content = HostSettingsContent::make(state);

  version_->setText(QString::fromStdString(content.version));
  showChecked(*automaticallyChecks_, content.automaticallyChecks);
  showChecked(*automaticallyDownloads_, content.automaticallyDownloads);
  updateStatus_->setText(QString::fromStdString(content.updateStatus.value_or(std::string())));
  updateStatus_->setVisible(content.updateStatus.has_value());
  // Disabling the box also disables the controls inside it. The separate flags below matter when
  // there is an updater that cannot check: the box stays enabled while both switches and the
  // button do not.
  updateSection_.box->setEnabled(content.updateSectionEnabled);
  automaticallyChecks_->setEnabled(content.updateControlsEnabled);
  automaticallyDownloads_->setEnabled(content.updateControlsEnabled);
  checkForUpdates_->setEnabled(content.updateControlsEnabled);
  showChecked(*launchAtLogin_, content.launchAtLogin);
  showChecked(*keepAwake_, content.keepsMacAwake);
  unregisterSection_.setVisible(content.showsUnregister);
  unregister_->setEnabled(content.registrationButtonsEnabled);
  fastSpaceSwitchSection_.setVisible(content.showsFastSpaceSwitch);
  showChecked(*fastSpaceSwitch_, content.fastSpaceSwitch);
  rebuildSection_.setVisible(content.showsRebuild);
  rebuild_->setEnabled(content.registrationButtonsEnabled);
  errorSection_.setVisible(content.registrationError.has_value());
  // When the error clears, the old text stays in the label, but its section is hidden. `make` sets
  // the accessibility label whenever it sets the error, so it can be dereferenced here.
  if (content.registrationError) {
    registrationError_->setText(QString::fromStdString(*content.registrationError));
    registrationError_->setAccessibleName(QString::fromStdString(*content.registrationErrorAccessibilityLabel));
  }
  renderInputSections();
}

void HostSettingsWindow::renderInputSections() {
  const std::vector<HostInputSettingsModel::Row> rows = input_.rows();
  // Stops at the shorter of the two lists, so a different number of rows cannot index past the
  // labels built at the start.
  for (std::size_t i = 0; i < rows.size() && i < shortcutRows_.size(); ++i) {
    shortcutRows_[i].title->setText(QString::fromStdString(rows[i].title));
    shortcutRows_[i].status->setText(QString::fromStdString(rows[i].status));
  }
  // The editor of an opening is made once; the next opening closes it and starts a fresh one.
  if (editorWidget_ && editorWidgetOpening_ != editorOpening_) closeEditorWidget();
  // A widget that already exists is kept, so a render in the middle of a recording does not
  // restart the editor.
  if (input_.recording() && editor_ && !editorWidget_) {
    // The widget is closed first because it borrows `*editor_`, and the model is released only
    // after `input_` has taken the result. An empty optional is passed on unchanged.
    editorWidget_ = new ShortcutEditorWidget(*editor_, [this](std::optional<input::MacSystemShortcut> shortcut) {
      closeEditorWidget();
      input_.editorCompleted(shortcut);
      editor_.reset();
      scheduleRender();
    }, page_);
    // Ties the widget to its opening: with 1 stored here, the next opening raises `editorOpening_`
    // to 2, and the check above closes the widget.
    editorWidgetOpening_ = editorOpening_;
    shortcuts_->insertWidget(editorSlot_, editorWidget_);
    editorWidget_->show();
    // The user opened it: the form moves to show it whole. Its place is known once the form is
    // laid out with it and the scroll area has grown the form, which both would do only later.
    page_->layout()->activate();
    QEvent relayout(QEvent::LayoutRequest);
    // Sent rather than posted, so the scroll area has handled it before ensureWidgetVisible reads
    // the editor's position.
    QCoreApplication::sendEvent(scroll_, &relayout);
    scroll_->ensureWidgetVisible(editorWidget_);
  }
  renderSourcePicker(*japaneseSource_, input::InputModeIntent::japanese);
  renderSourcePicker(*latinSource_, input::InputModeIntent::latin);
}

void HostSettingsWindow::renderSourcePicker(QComboBox& picker, input::InputModeIntent mode) {
  const std::vector<HostInputSettingsModel::PickerOption> options = input_.options(mode);
  // Items are replaced only when the list changed, so an open picker is left alone otherwise.
  bool same = picker.count() == static_cast<int>(options.size());
  // Items are compared only when the counts match, which keeps `i` within `options`. Names count
  // as well as values, so a renamed source also refreshes the list.
  for (int i = 0; same && i < picker.count(); ++i) {
    const auto& option = options[static_cast<std::size_t>(i)];
    same = picker.itemText(i).toStdString() == option.name &&
           picker.itemData(i).toString().toStdString() == option.value;
  }
  // Clearing and refilling moves the current index, since the first item added to an empty picker
  // becomes current; the blocker keeps those moves from being announced.
  const QSignalBlocker quiet(&picker);
  if (!same) {
    picker.clear();
    for (const auto& option : options) {
      picker.addItem(QString::fromStdString(option.name), QString::fromStdString(option.value));
    }
  }
  // The selection is worked out again on each render, whether or not the list changed: a stored
  // value in third place gives 2, an unlisted one -1. If two options shared the value, the last
  // would win.
  const std::string stored = input_.source(mode);
  int selected = -1;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].value == stored) selected = static_cast<int>(i);
  }
  // A stored source the system no longer lists stays stored and shows as nothing chosen.
  picker.setCurrentIndex(selected);
}

// Does nothing when no editor is open, so the callers need not check.
void HostSettingsWindow::closeEditorWidget() {
  if (!editorWidget_) return;
  // Gone at once from the form and from the keyboard: it borrows the editor model, which goes next.
  shortcuts_->removeWidget(editorWidget_);
  editorWidget_->hide();
  // Deletion waits for the event loop because this also runs inside the widget's own completion
  // callback, which has to return first.
  editorWidget_->deleteLater();
  editorWidget_ = nullptr;
}

void HostSettingsWindow::showRecoveryHelp() {
  // The sheet is made when first asked for and then reused, with this window as its parent and
  // owner. Window modality blocks this window while the sheet is open, but not unrelated windows
  // of the application.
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
  // The path is asked for after the snapshot, so changes made while the owner chooses a file do
  // not enter the export. Without a chooser, `finish` gets an empty path.
  if (made) {
    const std::optional<std::filesystem::path> path =
        services_.chooseExportPath ? services_.chooseExportPath() : std::nullopt;
    // An outcome other than failed ends without a message; a failed one goes on to the error
    // below.
    if (diagnostics_.finish(path) != HostDiagnosticExport::Outcome::failed) return;
  }
  // Reached when `begin` returned false or `finish` failed. The general message is used if the
  // export left no text of its own.
  const std::string message = diagnostics_.error().value_or(std::string(HostDiagnosticExport::kFailedMessage));
  // A supplied `showError` replaces the message box, as `confirm` does for the alerts.
  if (services_.showError) {
    services_.showError(message);
  } else {
    // The error may name a path the owner chose: shown as it stands, never as markup.
    QMessageBox alert(QMessageBox::Warning, qtText(HostSettingsContent::kExportDiagnostics),
                      QString::fromStdString(message), QMessageBox::Ok, this);
    alert.setTextFormat(Qt::PlainText);
    alert.exec();
  }
}

}  // namespace vesk::host::ui
