#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/ui/HostDashboardContent.h"
#include "Vesk_Desktop_Host/ui/HostDashboardView.h"
#include "Vesk_Desktop_Host/ui/HostMenuBarContent.h"
#include "Vesk_Desktop_Host/ui/HostStartFailureDialog.h"
#include "Vesk_Desktop_Host/ui/HostTrayMenu.h"
#include "Vesk_Desktop_Host/ui/HostUpdateNoticeWidget.h"
#include "Vesk_Desktop_Host/ui/HostUpdateWindow.h"
#include "Vesk_Desktop_Host/ui/tests/OffscreenApplication.h"
#include "core/runtime/tests/ThreadStopwatch.h"

namespace vesk::host::ui {
namespace {

using testing::offscreenApplication;

// Verify that the menu widget shows exactly the content: texts, enabled states, ids, separators,
// and that a triggered button hands back its action.
TEST(WidgetsTest, TrayMenuRendersTheContent) {
  offscreenApplication();
  HostMenuBarState state;
  state.phase = HostAppPhase::connected;
  state.hasActiveSession = true;
  state.busy.hasActiveSession = true;
  const std::vector<HostMenuItem> items = HostMenuBarContent::items(state);
  QMenu menu;
  std::vector<HostMenuItem::Action> triggered;
  renderTrayMenu(menu, items, [&](HostMenuItem::Action action) { triggered.push_back(action); });
  renderTrayMenu(menu, items, [&](HostMenuItem::Action action) { triggered.push_back(action); });
  const QList<QAction*> actions = menu.actions();
  ASSERT_EQ(static_cast<std::size_t>(actions.size()), items.size()) << "a second render replaces the first";
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    const QAction* action = actions[static_cast<qsizetype>(i)];
    EXPECT_EQ(action->isSeparator(), items[i].kind == HostMenuItem::Kind::separator);
    if (action->isSeparator()) continue;
    EXPECT_EQ(action->text().toStdString(), items[i].text);
    EXPECT_EQ(action->isEnabled(), items[i].enabled);
    EXPECT_EQ(action->objectName().toStdString(), items[i].accessibilityID);
  }
  actions[1]->trigger();
  EXPECT_EQ(triggered, std::vector<HostMenuItem::Action>{HostMenuItem::Action::endConnection});
}

// Verify that the notice widget shows the content's lines and button state, and that the link
// hands the content's address to the opener, not to a browser of its own.
TEST(WidgetsTest, NoticeRendersTheContent) {
  offscreenApplication();
  int checks = 0;
  std::vector<std::string> opened;
  HostUpdateNoticeWidget widget([&] { ++checks; }, [&](const std::string& url) { opened.push_back(url); });
  HostUpdateNoticeContent content{"接続するにはHostの更新が必要です", std::nullopt, "接続や登録の処理が終わってから更新できます。",
                                  false, "https://vesk.example/download"};
  widget.render(content);
  EXPECT_EQ(widget.objectName(), "vesk.host.update.notice");
  auto* check = widget.findChild<QPushButton*>("vesk.host.update.check");
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(check->isEnabled());
  std::vector<std::string> texts;
  QLabel* link = nullptr;
  for (QLabel* label : widget.findChildren<QLabel*>()) {
    if (label->isVisibleTo(&widget)) texts.push_back(label->text().toStdString());
    if (label->text().contains("ダウンロードページ")) link = label;
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), content.title), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), *content.explanation), texts.end());
  ASSERT_NE(link, nullptr);
  emit link->linkActivated("#download");
  EXPECT_EQ(opened, std::vector<std::string>{"https://vesk.example/download"});

  content.checkEnabled = true;
  content.downloadURL.reset();
  widget.render(content);
  EXPECT_TRUE(check->isEnabled());
  check->click();
  EXPECT_EQ(checks, 1);
  EXPECT_FALSE(link->isVisibleTo(&widget));
}

// Verify that the update window comes up with what was found, answers "インストール" once,
// and that closing it while it asks counts as "あとで".
TEST(WidgetsTest, UpdateWindowAsksOnceAndClosingMeansLater) {
  offscreenApplication();
  HostUpdateWindow window(HostVersionLabel{"1.4.0", 42});
  EXPECT_FALSE(window.isVisible());
  const update::AppcastItem item{43, "1.5.0", "https://vesk.app/b/43", 10, "sig"};
  std::vector<update::UpdateChoice> answers;
  window.showUpdateFound(item, [&](update::UpdateChoice choice) { answers.push_back(choice); });
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.content().stage, HostUpdateWindowContent::Stage::found);
  auto* install = window.findChild<QPushButton*>("vesk.host.update.install");
  auto* later = window.findChild<QPushButton*>("vesk.host.update.later");
  auto* close = window.findChild<QPushButton*>("vesk.host.update.close");
  ASSERT_TRUE(install && later && close);
  EXPECT_TRUE(install->isVisibleTo(&window));
  EXPECT_FALSE(close->isVisibleTo(&window));
  install->click();
  install->click();
  EXPECT_EQ(answers, std::vector<update::UpdateChoice>{update::UpdateChoice::install});

  window.showDownloading(item, {});
  EXPECT_FALSE(install->isVisibleTo(&window));
  window.showUpdateError(update::AppUpdateError{"Vesk.AppUpdater", 5, "x"});
  EXPECT_TRUE(close->isVisibleTo(&window));
  close->click();
  EXPECT_FALSE(window.isVisible());

  window.showUpdateFound(item, [&](update::UpdateChoice choice) { answers.push_back(choice); });
  window.close();
  EXPECT_EQ(answers, (std::vector<update::UpdateChoice>{update::UpdateChoice::install, update::UpdateChoice::later}));
}

// Every label of `root` shows its text as it stands; only a label that draws a fixed link of its
// own is rich text.
void expectPlainLabels(const QWidget& root) {
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    SCOPED_TRACE(label->text().left(80).toStdString());
    // A link label with nothing to link to is empty.
    if (label->textFormat() == Qt::RichText &&
        (label->text().isEmpty() || label->text().startsWith(QStringLiteral("<a href=")))) {
      continue;
    }
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  }
}

// Verify that what a feed says is shown as it stands, whatever it holds: markup is not drawn,
// and tables nested 15 and 8000 deep (laid out in exponential time as rich text: half a minute
// for 15, a crash for 8000) are shown as their literal text in well under a second each. The
// time is what showing and painting took of this thread, not the moments a busy machine left it
// without a CPU.
TEST(WidgetsTest, TheUpdateWindowShowsFeedTextLiterallyAndAtOnce) {
  offscreenApplication();
  const auto nestedTables = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<table><tr><td>";
    text += "x";
    for (int i = 0; i < depth; ++i) text += "</td></tr></table>";
    return text;
  };
  const std::string hostile[] = {
      "<font color=red size=7>緊急のセキュリティ修正 / 今すぐインストールしないとデータが失われます</font>",
      nestedTables(15),
      nestedTables(8000),
  };
  // Once with a plain version first, untimed: what the first window of the process costs (its
  // fonts found and loaded) is no part of what a feed's text costs.
  {
    HostUpdateWindow window(HostVersionLabel{"1.4.0", 42});
    const update::AppcastItem item{43, "1.5.0", "https://vesk.app/b/43", 10, "sig"};
    window.showUpdateFound(item, [](update::UpdateChoice) {});
    QCoreApplication::processEvents();
    (void)window.grab();
    window.showDownloading(item, {});
    QCoreApplication::processEvents();
    (void)window.grab();
  }
  for (const std::string& shortVersion : hostile) {
    SCOPED_TRACE(shortVersion.size());
    HostUpdateWindow window(HostVersionLabel{"1.4.0", 42});
    const update::AppcastItem item{43, shortVersion, "https://vesk.app/b/43", 10, "sig"};
    const runtime::testing::ThreadStopwatch shown;
    window.showUpdateFound(item, [](update::UpdateChoice) {});
    QCoreApplication::processEvents();
    (void)window.grab();  // lays out and paints every label
    window.showDownloading(item, {});
    QCoreApplication::processEvents();
    (void)window.grab();
    EXPECT_LT(shown.own(), std::chrono::milliseconds(300))
        << "wall " << std::chrono::duration_cast<std::chrono::milliseconds>(shown.wall()).count() << " ms, of which "
        << std::chrono::duration_cast<std::chrono::milliseconds>(shown.cpuWait()).count() << " ms without a CPU";
    auto* message = window.findChild<QLabel*>(QString::fromUtf8(HostUpdateWindowContent::kMessageID.data()));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    // The version's own characters, markup and all (a long one up to where it is cut).
    EXPECT_TRUE(message->text().contains(QString::fromStdString(shortVersion.substr(0, 35))));
    expectPlainLabels(window);
  }
}

// Verify that "キャンセル" shows while a build downloads, cancels it once and closes the window,
// and that closing the window while it downloads cancels too; it shows at no other stage.
TEST(WidgetsTest, TheUpdateWindowCancelsADownload) {
  offscreenApplication();
  HostUpdateWindow window(HostVersionLabel{"1.4.0", 42});
  const update::AppcastItem item{43, "1.5.0", "https://vesk.app/b/43", 10, "sig"};
  int cancels = 0;
  window.showDownloading(item, [&] { ++cancels; });
  auto* cancel = window.findChild<QPushButton*>(QString::fromUtf8(HostUpdateWindowContent::kCancelID.data()));
  ASSERT_TRUE(cancel);
  EXPECT_TRUE(cancel->isVisibleTo(&window));
  cancel->click();
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(window.isVisible());

  window.showDownloading(item, [&] { ++cancels; });
  window.close();
  EXPECT_EQ(cancels, 2);

  window.showDownloading(item, [&] { ++cancels; });
  window.showReadyToInstall(item);
  EXPECT_FALSE(cancel->isVisibleTo(&window));
  window.close();
  EXPECT_EQ(cancels, 2) << "the download is over: nothing to cancel";
}

// Verify that the notice shows every text as it stands.
TEST(WidgetsTest, TheNoticeShowsPlainText) {
  offscreenApplication();
  HostUpdateNoticeWidget widget([] {}, [](const std::string&) {});
  HostUpdateNoticeContent content{"<b>title</b>", "<table><tr><td>date</td></tr></table>",
                                  "<font color=red>status</font>", true, "https://vesk.example/<b>download</b>"};
  widget.render(content);
  expectPlainLabels(widget);
}

// Verify that the dashboard shows what the service, the tablet and the readiness checks say as
// it stands: a device name, a finding and an error that look like markup are not drawn as such.
TEST(WidgetsTest, TheDashboardShowsOutsideTextAsItStands) {
  offscreenApplication();
  const std::string markup = "<font color=red size=7>緊急</font><table><tr><td>x</td></tr></table>";
  const session::DoctorFinding finding{session::DoctorCheck::network, session::DoctorStatus::actionRequired, markup,
                                       markup, session::DoctorAction::retry()};
  for (const HostAppPhase phase : {HostAppPhase::connected, HostAppPhase::actionRequired, HostAppPhase::ready}) {
    SCOPED_TRACE(static_cast<int>(phase));
    HostDashboardState state;
    state.phase = phase;
    state.isPaired = phase != HostAppPhase::ready;
    state.hasPreparedIPadForSetup = true;
    state.hasReviewedPermissions = true;
    state.connectedDeviceName = markup;
    state.findings = {finding};
    state.pairingError = markup;
    HostDashboardView view({});
    view.render(HostDashboardContent::make(state, {}));
    expectPlainLabels(view);
    bool shown = false;
    for (const QLabel* label : view.findChildren<QLabel*>()) shown = shown || label->text().contains(QStringLiteral("<font"));
    if (phase == HostAppPhase::actionRequired) {
      EXPECT_TRUE(shown) << "the markup is shown as text";
    }
  }
}

// Verify that a start refused for its settings file says so in a window, with the file and the
// reason as plain text (a file name may look like markup) and one button that closes it.
TEST(WidgetsTest, TheStartFailureWindowShowsTheReasonAsItStands) {
  offscreenApplication();
  const std::string reason =
      "cannot open the settings /home/u/<b>x</b>/vesk-host/preferences.json: the file cannot be read";
  const HostStartFailureContent content = HostStartFailureContent::make(reason);
  const std::unique_ptr<QDialog> dialog = makeHostStartFailureDialog(content);
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Vesk Desktop Host");
  std::vector<std::string> labels;
  for (const QLabel* label : dialog->findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    labels.push_back(label->text().toStdString());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{std::string(HostStartFailureContent::kTitle),
                                              std::string(HostStartFailureContent::kMessage)}));
  const auto* detail = dialog->findChild<QPlainTextEdit*>("detail");
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->toPlainText().toStdString(), reason);
  const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text().toStdString(), HostStartFailureContent::kCloseTitle);
  dialog->show();
  buttons[0]->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

// Verify that the reason is shown on one line whatever it holds, and cut when it is huge.
TEST(WidgetsTest, TheStartFailureReasonIsOneBoundedLine) {
  EXPECT_EQ(HostStartFailureContent::make("a\nb\x1b[2J").detail, "a\\x0ab\\x1b[2J");
  const HostStartFailureContent huge = HostStartFailureContent::make(std::string(100000, 'x'));
  EXPECT_EQ(huge.detail, std::string(HostStartFailureContent::kMaximumDetailBytes, 'x') + "\u2026");
}

}  // namespace
}  // namespace vesk::host::ui
