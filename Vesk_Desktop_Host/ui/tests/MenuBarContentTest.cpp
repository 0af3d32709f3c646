/*
 * Checks the menu-bar menu as plain data, without creating a window or an application. Each test
 * fills a HostMenuBarState, passes it to HostMenuBarContent::items and compares the returned list
 * by position or through the find helper. The state helper supplies a paired host with an updater,
 * and a test then changes the flags it is about. Enablement is read from those flags as well as
 * from the phase, so a test has to set both when it describes a busy host.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Vesk_Desktop_Host/ui/HostMenuBarContent.h"

namespace vesk::host::ui {
namespace {

using Action = HostMenuItem::Action;
using Kind = HostMenuItem::Kind;
using Phase = HostAppPhase;

// The busy flag for checking and recovering is derived from the phase here, so the two cannot
// disagree in a test. Other busy flags keep their defaults, and a test that needs one sets it
// afterwards.
HostMenuBarState state(Phase phase) {
  HostMenuBarState s;
  s.phase = phase;
  s.isPaired = true;
  s.hasUpdater = true;
  s.busy.isCheckingOrRecovering = phase == Phase::checking || phase == Phase::recovering;
  return s;
}

// Returns a reference into the given vector. When the vector is a temporary, the result has to be
// used within the same expression, as the tests do with .enabled and .text.
const HostMenuItem& find(const std::vector<HostMenuItem>& items, Action action) {
  for (const HostMenuItem& item : items) {
    if (item.kind == Kind::button && item.action == action) return item;
  }
  // Static, so that the reference stays valid after the return. A missing item is recorded as a
  // failure and the caller goes on with this default item instead of reading past the list.
  static const HostMenuItem none;
  ADD_FAILURE() << "no such item";
  return none;
}

// Verify the first line of every phase, the label's symbol, and that the rest of the menu is the
// same list of items in every phase.
TEST(MenuBarContentTest, EveryPhase) {
  // The two unpaired ready rows share one line: without a pairing, the enabled flag makes no
  // difference to the text. Only a paired ready host tells waiting from not accepting.
  struct Case {
    Phase phase;
    bool paired;
    bool enabled;
    const char* line;
    const char* symbol;
  } cases[] = {
      {Phase::checking, true, true, "準備を確認しています", "display.and.arrow.down"},
      {Phase::actionRequired, true, true, "確認が必要です", "exclamationmark.triangle"},
      {Phase::ready, false, true, "iPadの登録が必要です", "display.and.arrow.down"},
      {Phase::ready, false, false, "iPadの登録が必要です", "display.and.arrow.down"},
      {Phase::ready, true, true, "接続を待っています", "display.and.arrow.down"},
      {Phase::ready, true, false, "接続を受け付けていません", "display.and.arrow.down"},
      {Phase::recovering, true, true, "再接続しています", "display.and.arrow.down"},
      {Phase::connected, true, true, "iPadから接続中", "display.and.arrow.down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HostMenuBarState s = state(c.phase);
    s.isPaired = c.paired;
    s.sessionsEnabled = c.enabled;
    const std::vector<HostMenuItem> items = HostMenuBarContent::items(s);
    EXPECT_EQ(HostMenuBarContent::symbol(c.phase), c.symbol);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0], (HostMenuItem{Kind::text, c.line, false, Action::none, "vesk.host.menu.status"}));
    // The connected menu has one more item before the first separator, so the shared part starts
    // at 2 instead of 1 and the list holds 9 items instead of 8.
    const std::size_t tail = c.phase == Phase::connected ? 2 : 1;
    ASSERT_EQ(items.size(), tail + 7);
    EXPECT_EQ(items[tail].kind, Kind::separator);
    EXPECT_EQ(items[tail + 1], (HostMenuItem{Kind::button, "Vesk Desktop Hostを開く", true, Action::openDashboard,
                                             "vesk.host.menu.openDashboard"}));
    EXPECT_EQ(items[tail + 2].text, "iPadを追加");
    // This holds for the connected row too, because the table never sets hasActiveSession: the
    // button follows the session flag and not the phase.
    EXPECT_TRUE(items[tail + 2].enabled) << "no session and not shutting down";
    EXPECT_EQ(items[tail + 3], (HostMenuItem{Kind::button, "設定を開く", true, Action::openSettings,
                                             "vesk.host.menu.openSettings"}));
    EXPECT_EQ(items[tail + 4].kind, Kind::separator);
    EXPECT_EQ(items[tail + 5].text, "アップデートを確認\u2026");
    EXPECT_EQ(items[tail + 5].enabled, c.phase != Phase::checking && c.phase != Phase::recovering);
    EXPECT_EQ(items[tail + 6], (HostMenuItem{Kind::button, "Vesk Desktop Hostを終了", true, Action::quit,
                                             "vesk.host.menu.quit"}));
  }
}

// Verify the connected menu's end button while the connection is being ended.
TEST(MenuBarContentTest, EndingTheConnection) {
  HostMenuBarState s = state(Phase::connected);
  s.hasActiveSession = true;
  // The session flag is held both by the state and by its busy part, so the pair is set together
  // to describe one situation.
  s.busy.hasActiveSession = true;
  EXPECT_EQ(find(HostMenuBarContent::items(s), Action::endConnection),
            (HostMenuItem{Kind::button, "接続を終了", true, Action::endConnection, "vesk.host.menu.endConnection"}));
  s.isEndingConnection = true;
  const std::vector<HostMenuItem> items = HostMenuBarContent::items(s);
  EXPECT_EQ(find(items, Action::endConnection).text, "接続を終了しています");
  EXPECT_FALSE(find(items, Action::endConnection).enabled);
  EXPECT_FALSE(find(items, Action::addIPad).enabled) << "a session is active";
  EXPECT_FALSE(find(items, Action::checkForUpdates).enabled) << "busy";
}

// Verify when "iPadを追加" and the update check are disabled.
TEST(MenuBarContentTest, AddAndCheckEnablement) {
  HostMenuBarState s = state(Phase::actionRequired);
  EXPECT_TRUE(find(HostMenuBarContent::items(s), Action::addIPad).enabled);
  s.isShuttingDown = true;
  s.busy.isShuttingDown = true;
  EXPECT_FALSE(find(HostMenuBarContent::items(s), Action::addIPad).enabled);
  EXPECT_FALSE(find(HostMenuBarContent::items(s), Action::checkForUpdates).enabled);

  // Starts again from an idle host and changes one condition at a time. The updater is put back
  // before the registration flag is set, so the last check can only fail the button for the
  // registration.
  HostMenuBarState idle = state(Phase::ready);
  EXPECT_TRUE(find(HostMenuBarContent::items(idle), Action::checkForUpdates).enabled);
  idle.hasUpdater = false;
  EXPECT_FALSE(find(HostMenuBarContent::items(idle), Action::checkForUpdates).enabled) << "no updater";
  idle.hasUpdater = true;
  idle.busy.isRegistrationBusy = true;
  EXPECT_FALSE(find(HostMenuBarContent::items(idle), Action::checkForUpdates).enabled);
}

}  // namespace
}  // namespace vesk::host::ui
