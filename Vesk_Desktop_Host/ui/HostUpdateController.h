#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/update/AppUpdater.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Logger.h"
#include "core/runtime/Result.h"

namespace vesk::host::ui {

using update::AppUpdater;

// The one software-update controller: owns the updater once it is started and acts as its
// delegate, keeps updates from disturbing the host's work (no check, download or install while
// the host is busy; the relaunch that finishes an install waits until the host is idle), mirrors
// the updater's two settings for the settings window, and carries the status text and the
// installing flag that the menu, the notice and the quit decision read. Observers hear of every
// change of what it shows. Main thread; the model and the executor outlive it.
class HostUpdateController final : public update::AppUpdaterDelegate {
 public:
  static constexpr std::string_view kBusyStatus = "iPadとの接続や登録が終わってから、もう一度確認してください。";
  static constexpr std::string_view kStartFailedStatus = "更新を確認できません。時間をおいてお試しください。";
  // Updates that cannot be checked however long the owner waits: a build made without the key
  // that updates are signed with, or update settings that are wrong (read once, at start).
  static constexpr std::string_view kNoUpdateKeyStatus =
      "このビルドはアップデートを確認できません。アップデートの署名を確かめる鍵が組み込まれていません。";
  static constexpr std::string_view kUnusableSettingsStatus =
      "アップデートの設定が正しくないため、アップデートを確認できません。設定を直してから、Vesk Desktop Hostを起動し直してください。";
  static constexpr std::string_view kPostponedStatus = "接続が終了してからアップデートします。";
  // The installation was called off because the host would not end for the relaunch.
  static constexpr std::string_view kRelaunchRefusedStatus =
      "再起動できなかったため、アップデートを中止しました。接続や登録の処理が終わってから、もう一度確認してください。";
  static constexpr std::string_view kBusyErrorDomain = "Vesk.HostUpdate";
  static constexpr std::string_view kBusyErrorDescription =
      "iPadとの接続や登録が終わってから、アップデートを確認してください。";

  // Makes the updater with this controller as its delegate (not started yet).
  using UpdaterFactory = std::function<std::unique_ptr<AppUpdater>(update::AppUpdaterDelegate& delegate)>;
  using ObserverID = std::uint64_t;

  // Without a factory the program has no updater: `startUpdater` does nothing and the check
  // stays unavailable.
  HostUpdateController(HostAppModel& model, runtime::Executor& executor, UpdaterFactory factory = {});
  ~HostUpdateController() override;
  HostUpdateController(const HostUpdateController&) = delete;
  HostUpdateController& operator=(const HostUpdateController&) = delete;

  // Makes the updater the first time, takes its two settings and starts it; later calls change
  // nothing. A start that fails keeps the controller present (the check is offered) with the
  // status saying so; a check then reaches the updater only when it takes one (the signed updater
  // does, to show the owner why it cannot check).
  void startUpdater();
  void checkForUpdates();

  // The updater's "controller" is present: made once by `startUpdater`, even when it failed.
  bool hasUpdater() const { return started_; }
  // False once the updater's start failed for a cause no waiting mends (a build without the update
  // key, update settings that are wrong): no check, automatic or asked for, can ever work in this
  // process, so nothing should offer one.
  bool checksCanWork() const { return !checksCannotWork_; }
  bool isInstalling() const { return isInstalling_; }
  void setInstalling(bool installing);
  const std::optional<std::string>& status() const { return status_; }
  void setStatus(std::optional<std::string> status);

  // Mirrors of the updater's settings. Every assignment, changed or not, is written to the
  // updater once it exists; observers hear only of changes.
  bool automaticallyChecks() const { return automaticallyChecks_; }
  void setAutomaticallyChecks(bool enabled);
  bool automaticallyDownloads() const { return automaticallyDownloads_; }
  void setAutomaticallyDownloads(bool enabled);

  // The application is ending, its model shut down: a build the updater downloaded on its own is
  // installed for the next start. True when one was.
  bool installUpdateAtQuit();

  // Called after any change of what the controller shows; never from inside the change of
  // another observer's removal.
  ObserverID addObserver(std::function<void()> observer);
  void removeObserver(ObserverID id);

  static update::AppUpdateError makeBusyUpdateError();
  // What the owner is told about an updater that failed with `error`: the status for a cycle
  // that ended so, none where the update window says all there is.
  static std::optional<std::string> statusAfterFailure(const update::AppUpdateError& error);

  // The updater's questions and news.
  std::optional<update::AppUpdateError> mayPerformUpdateCheck(update::UpdateCheckKind kind) override;
  std::optional<update::AppUpdateError> shouldProceedWithUpdate(const update::AppcastItem& item,
                                                                update::UpdateCheckKind kind) override;
  void willInstallUpdate(const update::AppcastItem& item) override;
  bool shouldPostponeRelaunch(const update::AppcastItem& item, std::function<void()> install) override;
  void didFinishUpdateCycle(update::UpdateCheckKind kind, const std::optional<update::AppUpdateError>& error) override;

 private:
  std::optional<update::AppUpdateError> refusalWhileBusy() const;
  void notify();
  // Runs the kept install once the host is idle, and keeps watching the busy state for it.
  void runPendingInstallIfIdle();

  HostAppModel& model_;
  runtime::Executor& executor_;
  UpdaterFactory factory_;
  std::unique_ptr<AppUpdater> updater_;
  bool started_ = false;
  bool checksCannotWork_ = false;
  bool isInstalling_ = false;
  std::optional<std::string> status_;
  bool automaticallyChecks_ = true;
  bool automaticallyDownloads_ = false;
  std::map<ObserverID, std::function<void()>> observers_;
  ObserverID nextObserver_ = 1;
  std::function<void()> installHandler_;
  runtime::Logger log_{"AppUpdate"};
  // Lets main-thread jobs posted by the controller find out that it is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vesk::host::ui
