/*
 * Fills the tray menu from content items and paints the tray icon. The menu is rebuilt whole on
 * each call instead of being updated in place, and clicks travel back through the caller's
 * callback. The icon is drawn afresh at several sizes from one set of coordinates.
 */
#include "Vesk_Desktop_Host/ui/HostTrayMenu.h"

#include <QAction>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vesk::host::ui {

void renderTrayMenu(QMenu& menu, const std::vector<HostMenuItem>& items,
                    const std::function<void(HostMenuItem::Action)>& onAction) {
  // Deletes the actions the menu owns, and their connections with them, so repeated renders do not
  // stack up handlers.
  menu.clear();
  for (const HostMenuItem& item : items) {
    if (item.kind == HostMenuItem::Kind::separator) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromStdString(item.text));
    action->setObjectName(QString::fromStdString(item.accessibilityID));
    action->setEnabled(item.enabled);
    // Other kinds get no handler, so triggering one does nothing even if its item is enabled.
    if (item.kind == HostMenuItem::Kind::button) {
      const HostMenuItem::Action what = item.action;
      // Captures copies of the callback and the action value, because `items` and `onAction` are
      // borrowed and may be gone by the time of a click.
      QObject::connect(action, &QAction::triggered, &menu, [onAction, what] { onAction(what); });
    }
  }
}

QIcon trayIcon(std::string_view symbol) {
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Coordinates are on a 32-unit grid: at 16 pixels the factor is 0.5, so the 2.5 pen becomes
    // 1.25 pixels.
    painter.scale(size / 32.0, size / 32.0);
    const QColor ink(40, 40, 40);
    if (symbol == HostMenuBarContent::kWarningSymbol) {
      QPainterPath triangle;
      triangle.moveTo(16, 3);
      triangle.lineTo(30, 28);
      triangle.lineTo(2, 28);
      triangle.closeSubpath();
      painter.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(QColor(255, 196, 0));
      painter.drawPath(triangle);
      painter.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(16, 11), QPointF(16, 19));
      painter.drawPoint(QPointF(16, 24));
    } else {
      painter.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(3, 4, 26, 18), 2.5, 2.5);
      painter.drawLine(QPointF(11, 28), QPointF(21, 28));
      painter.drawLine(QPointF(16, 22), QPointF(16, 28));
      painter.drawLine(QPointF(16, 8), QPointF(16, 17));
      painter.drawLine(QPointF(12, 13), QPointF(16, 17));
      painter.drawLine(QPointF(20, 13), QPointF(16, 17));
    }
    // Painting must be over before the icon takes the pixmap.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace vesk::host::ui
