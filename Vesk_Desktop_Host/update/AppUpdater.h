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
  // The cycle ended: no error when no newer build was found, or the build was not to be
  // downloaded yet; an installed build ends the cycle by relaunching instead.
  virtual void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<AppUpdateError>& error) = 0;
};

// The software updater as the update controller drives it (a real one checks the signed feed,
// downloads, verifies and installs; tests use a scripted one). Main thread.
class AppUpdater {
 public:
  virtual ~AppUpdater() = default;
  // False when the updater cannot check now (it failed to start, or a cycle is running).
  virtual bool canCheckForUpdates() const = 0;
  // Starts a user-requested check; what follows is the updater's own.
  virtual void checkForUpdates() = 0;
};

}  // namespace vesk::host::update
