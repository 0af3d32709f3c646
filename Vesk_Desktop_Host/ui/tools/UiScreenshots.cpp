// vesk-ui-screenshots OUTPUT_DIR
//
// Renders the tray menu in five phases and the update notice at its three levels to PNG files,
// as the widgets draw them from their view-models. Run with QT_QPA_PLATFORM=offscreen; Japanese
// texts need a CJK font (Noto Sans CJK).

#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QPixmap>

#include <chrono>
#include <cstdio>
#include <string>

#include "Vesk_Desktop_Host/ui/HostMenuBarContent.h"
#include "Vesk_Desktop_Host/ui/HostTrayMenu.h"
#include "Vesk_Desktop_Host/ui/HostUpdateNoticeContent.h"
#include "Vesk_Desktop_Host/ui/HostUpdateNoticeWidget.h"

namespace {

using namespace vesk::host;
using namespace vesk::host::ui;

bool save(QWidget& widget, const QString& path) {
  widget.adjustSize();
  widget.ensurePolished();
  const QPixmap picture = widget.grab();
  const bool saved = picture.save(path, "PNG");
  std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "FAILED", path.toUtf8().constData(), picture.width(),
              picture.height());
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: vesk-ui-screenshots OUTPUT_DIR\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QFont font(QStringLiteral("Noto Sans CJK JP"), 11);
  QApplication::setFont(font);
  bool ok = true;

  struct MenuCase {
    const char* name;
    HostAppPhase phase;
    bool session;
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
    state.busy.hasActiveSession = c.session;
    state.busy.isCheckingOrRecovering = c.phase == HostAppPhase::checking || c.phase == HostAppPhase::recovering;
    QMenu menu;
    menu.setTitle(QString::fromUtf8(HostMenuBarContent::kTitle.data()));
    renderTrayMenu(menu, HostMenuBarContent::items(state), [](HostMenuItem::Action) {});
    ok = save(menu, out + "/menu-" + c.name + ".png") && ok;
  }

  struct NoticeCase {
    const char* name;
    vesk::session::VeskUpdateNotice::Level level;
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
    if (c.level == vesk::session::VeskUpdateNotice::Level::scheduled) {
      notice.requiredAfter = std::chrono::sys_seconds(std::chrono::seconds(1'767'225'600));
    }
    notice.url = "https://vesk.example/download#ipad";
    HostUpdateNoticeWidget widget({}, {});
    widget.setFixedWidth(488);
    widget.render(HostUpdateNoticeContent::make(notice, c.canUpdate, std::nullopt, [](std::chrono::sys_seconds) {
      return std::string("2026/01/01 9:00");
    }));
    ok = save(widget, out + "/notice-" + c.name + ".png") && ok;
  }
  return ok ? 0 : 1;
}
