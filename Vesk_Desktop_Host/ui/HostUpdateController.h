#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Vesk_Desktop_Host/model/HostAppModel.h"

namespace vesk::host::ui {

// The software updater as the update controller drives it (a real one checks the signed feed,
// downloads, verifies and installs; tests use a scripted one). Main thread.
class AppUpdater {
 public:
  virtual ~AppUpdater() = default;
  // False when the updater cannot check now (it failed to start, or a check is running).
  virtual bool canCheckForUpdates() const = 0;
  // Starts a user-requested check; what follows is the updater's own.
  virtual void checkForUpdates() = 0;
};

// The one software-update controller: owns the updater once it is started, keeps updates from
// disturbing the host's work (no user check while the host is busy), and carries the status text
// and the installing flag that the menu, the notice and the quit decision read. Main thread.
class HostUpdateController {
 public:
  static constexpr std::string_view kBusyStatus = "iPadとの接続や登録が終わってから、もう一度確認してください。";
  static constexpr std::string_view kStartFailedStatus = "更新を確認できません。時間をおいてお試しください。";

  explicit HostUpdateController(HostAppModel& model) : model_(model) {}

  // Takes the updater the first time; later calls change nothing. None is a start that failed:
  // the status says so and checks do nothing.
  void startUpdater(std::unique_ptr<AppUpdater> updater);
  void checkForUpdates();

  bool hasUpdater() const { return started_; }
  bool isInstalling() const { return isInstalling_; }
  void setInstalling(bool installing) { isInstalling_ = installing; }
  const std::optional<std::string>& status() const { return status_; }
  void setStatus(std::optional<std::string> status) { status_ = std::move(status); }

 private:
  HostAppModel& model_;
  std::unique_ptr<AppUpdater> updater_;
  bool started_ = false;
  bool isInstalling_ = false;
  std::optional<std::string> status_;
};

}  // namespace vesk::host::ui
