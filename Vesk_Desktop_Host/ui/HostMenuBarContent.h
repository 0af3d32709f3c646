#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/model/HostAppPhase.h"
#include "Vesk_Desktop_Host/model/HostBusyState.h"

namespace vesk::host::ui {

// What the menu of the tray icon shows, item by item, as plain values: the widget only renders
// them and calls back with the item's action.
struct HostMenuItem {
  enum class Kind { text, button, separator };
  enum class Action { none, endConnection, openDashboard, addIPad, openSettings, checkForUpdates, quit };

  Kind kind = Kind::separator;
  std::string text;
  bool enabled = false;
  Action action = Action::none;
  std::string accessibilityID;

  friend bool operator==(const HostMenuItem&, const HostMenuItem&) = default;
};

// The model's state the menu reads.
struct HostMenuBarState {
  HostAppPhase phase = HostAppPhase::checking;
  bool isEndingConnection = false;
  bool isPaired = false;
  bool sessionsEnabled = true;
  bool hasActiveSession = false;
  bool isShuttingDown = false;
  HostBusyState busy;
  // The update controller has its updater.
  bool hasUpdater = false;

  static HostMenuBarState from(const HostAppModel& model, bool hasUpdater);
};

// The tray icon's menu and label.
struct HostMenuBarContent {
  static constexpr std::string_view kTitle = "Vesk Desktop Host";
  static constexpr std::string_view kWarningSymbol = "exclamationmark.triangle";
  static constexpr std::string_view kNormalSymbol = "display.and.arrow.down";

  // The label's symbol: the warning only while action is required.
  static std::string_view symbol(HostAppPhase phase);
  // The status line of every phase but connected.
  static std::string_view statusLine(HostAppPhase phase, bool isPaired, bool sessionsEnabled);
  static std::vector<HostMenuItem> items(const HostMenuBarState& state);
};

}  // namespace vesk::host::ui
