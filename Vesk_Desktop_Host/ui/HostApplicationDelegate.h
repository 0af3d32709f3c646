#pragma once

#include <functional>
#include <string_view>

#include "Vesk_Desktop_Host/model/HostAppActions.h"
#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/model/TaskHandle.h"
#include "Vesk_Desktop_Host/ui/HostUpdateController.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"

namespace vesk::host::ui {

// What the delegate asks of the windowing side (Qt in the application, a fake in tests).
class HostApplicationShell {
 public:
  virtual ~HostApplicationShell() = default;
  // Shows the dashboard window (made on first use and kept), un-minimised, raised and focused.
  virtual void presentDashboard() = 0;
  // Asks, with a modal alert, whether to end the connection and quit; true for the second
  // button ("接続を終了して終了").
  virtual bool confirmEndConnection() = 0;
  // The quit may proceed: the event loop ends.
  virtual void terminate() = 0;
};

// The application's delegate: starts the updater, decides at launch whether to show the
// dashboard, forwards the application becoming active, and turns the user's quit into an
// orderly shutdown that waits for the model. The dashboard stays until the process ends; closing
// it does not quit. Main thread; the borrowed objects outlive it.
class HostApplicationDelegate {
 public:
  enum class TerminateReply { later, cancel };

  static constexpr std::string_view kQuitAlertMessage = "iPadとの接続を終了しますか？";
  static constexpr std::string_view kQuitAlertInformative =
      "Vesk Desktop Hostを終了すると、このコンピュータへ接続できなくなります。このコンピュータの音声転送も終了します。";
  static constexpr std::string_view kQuitAlertKeepButton = "接続しておく";
  static constexpr std::string_view kQuitAlertEndButton = "接続を終了して終了";
  // The title of the dashboard window that `showDashboard` presents.
  static constexpr std::string_view kDashboardTitle = "Vesk Desktop Host";

  HostApplicationDelegate(HostAppModel& model, HostAppActions& actions, runtime::Executor& executor,
                          HostUpdateController& updates, HostApplicationShell& shell,
                          std::function<runtime::Task<void>()> shutdown);
  HostApplicationDelegate(const HostApplicationDelegate&) = delete;
  HostApplicationDelegate& operator=(const HostApplicationDelegate&) = delete;

  // `launchedAtLogin`: started by the login item (the autostart entry's flag).
  void didFinishLaunching(bool launchedAtLogin);
  // Another start of the program, or the desktop asking to reopen it.
  void reopen() { showDashboard(false); }
  // Handles the active phase once start-up is over; activations that come while one still
  // waits for start-up are folded into it.
  void didBecomeActive();
  void showDashboard(bool showPairingClaim);
  // The user's quit (the menu, a signal, the session ending): the decision table. However many
  // ways quitting is asked for, and whenever (even while the quit alert is open), one shutdown
  // runs.
  TerminateReply shouldTerminate();
  // A quit nobody can be asked about (SIGTERM at logout): the shutdown starts at once, ending a
  // running session as the user's disconnect; nothing when one is already running.
  void terminateWithoutAsking();

  bool terminationPending() const { return terminationPending_; }

 private:
  static runtime::Task<void> finishLaunch(HostApplicationDelegate* self, bool launchedAtLogin);
  static runtime::Task<void> becomeActive(HostApplicationDelegate* self);
  static runtime::Task<void> terminateAfterShutdown(HostApplicationDelegate* self);

  HostAppModel& model_;
  HostAppActions& actions_;
  runtime::Executor& executor_;
  HostUpdateController& updates_;
  HostApplicationShell& shell_;
  std::function<runtime::Task<void>()> shutdown_;
  bool terminationPending_ = false;
  TaskHandle launchTask_;
  TaskHandle activeTask_;
  TaskHandle terminationTask_;
};

}  // namespace vesk::host::ui
