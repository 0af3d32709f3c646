#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/update/Appcast.h"

namespace vesk::host::update {

// Why an update cycle ended early: the updater's own failures (domain "Vesk.AppUpdater") or a
// refusal its delegate handed it (the delegate's domain). The description is for logs and
// never contains a secret.
struct AppUpdateError {
  std::string domain;
  int code = 0;
  std::string description;

  friend bool operator==(const AppUpdateError&, const AppUpdateError&) = default;
};

enum class UpdateCheckKind { userInitiated, background };

// Asked by the updater at each step of a cycle, and told how the cycle ends. Main thread.
class AppUpdaterDelegate {
 public:
  virtual ~AppUpdaterDelegate() = default;
  // None lets the check go ahead; an error refuses it and ends the cycle with that error.
  virtual std::optional<AppUpdateError> mayPerformUpdateCheck(UpdateCheckKind kind) = 0;
  // Asked once a newer build is found, before it is downloaded; same answer as above.
  virtual std::optional<AppUpdateError> shouldProceedWithUpdate(const AppcastItem& item, UpdateCheckKind kind) = 0;
  // The verified build is staged and is about to be installed.
  virtual void willInstallUpdate(const AppcastItem& item) = 0;
  // True keeps `install` for later (it installs and relaunches when run, once); false lets the
  // updater install and relaunch at once. `install` does nothing once the updater is gone.
  virtual bool shouldPostponeRelaunch(const AppcastItem& item, std::function<void()> install) = 0;
  // The cycle ended: no error when no newer build was found, the owner chose to install later,
  // or the build was downloaded to be installed when the application quits; an installed build
  // ends the cycle by relaunching instead.
  virtual void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<AppUpdateError>& error) = 0;
};

enum class UpdateChoice { install, later };

// The updater's own windows: what a check found and the owner's answer. The updater shows the
// progress and the outcome of a check only while someone is looking at it, that is for a check
// the owner started, or once the owner chose to install what a background check found. Main
// thread.
class AppUpdateUserDriver {
 public:
  virtual ~AppUpdateUserDriver() = default;
  virtual void showCheckingForUpdates() = 0;
  virtual void showUpToDate() = 0;
  // A newer build; `reply` is called once with the owner's choice (closing the window is
  // `later`). A reply after the updater went is ignored.
  virtual void showUpdateFound(const AppcastItem& item, std::function<void(UpdateChoice)> reply) = 0;
  // The build is being downloaded; `cancel` stops the download and ends the cycle (it does
  // nothing once the download is over or the updater is gone).
  virtual void showDownloading(const AppcastItem& item, std::function<void()> cancel) = 0;
  // The verified build is handed over for installation; the window has nothing left to ask.
  virtual void showReadyToInstall(const AppcastItem& item) = 0;
  virtual void showUpdateError(const AppUpdateError& error) = 0;
};

// The software updater as the update controller drives it (a real one checks the signed feed,
// downloads, verifies and installs; tests use a scripted one). Main thread.
class AppUpdater {
 public:
  virtual ~AppUpdater() = default;
  // Starts the updater: from here it checks on its own while automatic checks are on. An error
  // leaves it unable to check; its settings still work. Later calls change nothing.
  virtual std::optional<AppUpdateError> start() = 0;
  // False when the updater cannot check now (it is not started, or a cycle is running).
  virtual bool canCheckForUpdates() const = 0;
  // Starts a user-requested check; what follows is the updater's own.
  virtual void checkForUpdates() = 0;

  // The owner's two settings, which the updater keeps across launches: whether it checks on its
  // own (on by default), and whether a build such a check finds is downloaded at once and
  // installed when the application quits (off by default).
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
  virtual bool automaticallyDownloadsUpdates() const = 0;
  virtual void setAutomaticallyDownloadsUpdates(bool enabled) = 0;

  // The application is ending (its model shut down, no session left): a build downloaded on
  // its own is installed now, for the next start. True when one was installed.
  virtual bool installUpdateAtQuit() = 0;
};

}  // namespace vesk::host::update
