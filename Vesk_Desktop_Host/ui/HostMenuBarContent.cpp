/*
 * Builds the tray menu as a list of plain values from a snapshot of the app model. `from` reads
 * the model once, and `items` works from that copy alone, so equal states give equal lists. The
 * order of the pushes is the order of the menu. An unavailable add or update entry stays in its
 * place, disabled.
 */
#include "Vesk_Desktop_Host/ui/HostMenuBarContent.h"

namespace vesk::host::ui {
namespace {

using Item = HostMenuItem;

// Disabled and without an action, so a click on it has nothing to call back with. The id is
// appended to the shared prefix: "status" becomes "vesk.host.menu.status".
Item text(std::string_view label, std::string_view id) {
  return {Item::Kind::text, std::string(label), false, Item::Action::none, "vesk.host.menu." + std::string(id)};
}
Item button(std::string_view label, bool enabled, Item::Action action, std::string_view id) {
  return {Item::Kind::button, std::string(label), enabled, action, "vesk.host.menu." + std::string(id)};
}
// Relies on the defaults of HostMenuItem, whose kind is separator.
Item separator() { return {}; }

}  // namespace

HostMenuBarState HostMenuBarState::from(const HostAppModel& model, bool hasUpdater) {
  HostMenuBarState state;
  state.phase = model.phase.get();
  state.isEndingConnection = model.isEndingConnection.get();
  state.isPaired = model.isPaired.get();
  state.sessionsEnabled = model.sessionsEnabled.get();
  state.hasActiveSession = model.hasActiveSession();
  state.isShuttingDown = model.isShuttingDown.get();
  state.busy = model.busyState();
  state.hasUpdater = hasUpdater;
  return state;
}

std::string_view HostMenuBarContent::symbol(HostAppPhase phase) {
  return phase == HostAppPhase::actionRequired ? kWarningSymbol : kNormalSymbol;
}

std::string_view HostMenuBarContent::statusLine(HostAppPhase phase, bool isPaired, bool sessionsEnabled) {
  switch (phase) {
    case HostAppPhase::checking:
      return "準備を確認しています";
    case HostAppPhase::actionRequired:
      return "確認が必要です";
    case HostAppPhase::ready:
      // Pairing is tested first: an unpaired computer asks for registration even when sessions are
      // switched off.
      if (!isPaired) return "iPadの登録が必要です";
      return sessionsEnabled ? "接続を待っています" : "接続を受け付けていません";
    case HostAppPhase::recovering:
      return "再接続しています";
    case HostAppPhase::connected:
      return "iPadから接続中";
  }
  return {};
}

std::vector<HostMenuItem> HostMenuBarContent::items(const HostMenuBarState& state) {
  std::vector<Item> items;
  if (state.phase == HostAppPhase::connected) {
    items.push_back(text("iPadから接続中", "status"));
    const bool ending = state.isEndingConnection;
    // While the connection is ending, the entry keeps its id and action but is disabled, so a
    // second click cannot ask for the end again.
    items.push_back(button(ending ? "接続を終了しています" : "接続を終了", !ending, Item::Action::endConnection,
                           "endConnection"));
  } else {
    items.push_back(text(statusLine(state.phase, state.isPaired, state.sessionsEnabled), "status"));
  }
  items.push_back(separator());
  items.push_back(button("Vesk Desktop Hostを開く", true, Item::Action::openDashboard, "openDashboard"));
  const bool addDisabled = state.hasActiveSession || state.isShuttingDown;
  items.push_back(button("iPadを追加", !addDisabled, Item::Action::addIPad, "addIPad"));
  items.push_back(button("設定を開く", true, Item::Action::openSettings, "openSettings"));
  items.push_back(separator());
  const bool canCheck = state.hasUpdater && !state.busy.isBusy();
  items.push_back(button("アップデートを確認…", canCheck, Item::Action::checkForUpdates, "checkForUpdates"));
  items.push_back(button("Vesk Desktop Hostを終了", true, Item::Action::quit, "quit"));
  return items;
}

}  // namespace vesk::host::ui
