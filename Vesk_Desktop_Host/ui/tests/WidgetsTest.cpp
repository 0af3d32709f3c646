#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <cstdlib>
#include <vector>

#include "Vesk_Desktop_Host/ui/HostMenuBarContent.h"
#include "Vesk_Desktop_Host/ui/HostTrayMenu.h"
#include "Vesk_Desktop_Host/ui/HostUpdateNoticeWidget.h"
#include "Vesk_Desktop_Host/ui/HostUpdateWindow.h"
#include "Vesk_Desktop_Host/ui/tests/OffscreenApplication.h"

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

  window.showDownloading(item);
  EXPECT_FALSE(install->isVisibleTo(&window));
  window.showUpdateError(update::AppUpdateError{"Vesk.AppUpdater", 5, "x"});
  EXPECT_TRUE(close->isVisibleTo(&window));
  close->click();
  EXPECT_FALSE(window.isVisible());

  window.showUpdateFound(item, [&](update::UpdateChoice choice) { answers.push_back(choice); });
  window.close();
  EXPECT_EQ(answers, (std::vector<update::UpdateChoice>{update::UpdateChoice::install, update::UpdateChoice::later}));
}

}  // namespace
}  // namespace vesk::host::ui
