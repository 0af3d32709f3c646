#pragma once

#include <QIcon>
#include <QMenu>

#include <functional>
#include <string_view>
#include <vector>

#include "Vesk_Desktop_Host/ui/HostMenuBarContent.h"

namespace vesk::host::ui {

// Renders the menu content into `menu` (its old actions are dropped): a text line is a disabled
// action, a button an action enabled as the content says, each named by its accessibility id;
// `onAction` gets the item's action when it is triggered.
void renderTrayMenu(QMenu& menu, const std::vector<HostMenuItem>& items,
                    const std::function<void(HostMenuItem::Action)>& onAction);

// The tray icon for the label's symbol: a display with a downward arrow, or a warning triangle.
QIcon trayIcon(std::string_view symbol);

}  // namespace vesk::host::ui
