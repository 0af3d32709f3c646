#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Vesk_Desktop_Host/cloud/CloudError.h"
#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"
#include "platform/secrets/QueuedSecretStore.h"

namespace vesk::host {

// The user's three actions on this computer's registration with the service: claiming the
// pairing the tablet shows (`submitPairingCode`), unregistering (`unregisterMac`) and starting
// over for another account (`prepareForNewAccount`). Each runs as a transition of the model's
// authentication generation, so presence stays closed and the other two refuse to start while it
// runs; every result that comes back after a wait is dropped once the task was cancelled or the
// generation moved on.
//
// Thread: the main thread. The model and the secret store outlive this object; the tasks hold
// it weakly.
class HostRegistration : public std::enable_shared_from_this<HostRegistration> {
 public:
  static constexpr std::string_view kPromptText =
      "iPadのVesk Desktopに表示された6桁の接続コードを入力してください。";
  static constexpr std::string_view kUnregisterFailedText =
      "このコンピュータの登録を解除できませんでした。通信を確認して、もう一度お試しください。";
  static constexpr std::string_view kNewAccountText =
      "新しいアカウントのiPadでコードを表示し、このコンピュータを追加してください。以前のアカウントに残ったこのコンピュータは、そのiPadの端末管理から解除できます。";
  static constexpr std::string_view kIdentityStoreFailedText =
      "端末情報をキーリングに保存できませんでした。キーリングのロックを解除して再試行してください。";
  // The service accepted the claim but the secret store did not take the new pair (locked, or
  // not answering in time): the code is spent, so a new one is needed once the store answers.
  static constexpr std::string_view kSecretStoreFailedText =
      "登録情報をキーリングに保存できませんでした。キーリングのロックが解除され、応答していることを確認してから、iPadで接続コードを再発行してもう一度お試しください。";
  static constexpr std::string_view kTransportFailedText =
      "iPadと接続できませんでした。インターネット接続を確認して、もう一度お試しください。";
  static constexpr std::string_view kDeviceName = "Mac";
  static constexpr std::string_view kIdentityTag = "dev.vesk.host";

  // `executor` is the main thread's: the start-over task runs there.
  static std::shared_ptr<HostRegistration> make(HostAppModel& model, platform::secrets::QueuedSecretStore& secrets,
                                                runtime::Executor& executor);

  // The plain text on the clipboard, read when the payload is empty; none without one.
  std::function<std::optional<std::string>()> readPasteboard;

  runtime::Task<void> submitPairingCode();
  runtime::Task<void> unregisterMac();
  // Forgets the registration at once and starts storing a fresh device identifier (off the main
  // thread); refused while the previous start-over still waits for the store.
  void prepareForNewAccount();
  // The start-over in flight or last run; none before the first.
  const TaskHandle& startOverTask() const { return startingOver_; }

  // The text shown for a failed claim: by the service's error code, else the transport text.
  static std::string claimFailureText(const CloudError& error);

 private:
  HostRegistration(HostAppModel& model, platform::secrets::QueuedSecretStore& secrets, runtime::Executor& executor)
      : model_(model), secrets_(secrets), executor_(executor) {}

  static runtime::Task<void> claim(std::weak_ptr<HostRegistration> weak);
  static runtime::Task<void> unregister(std::weak_ptr<HostRegistration> weak);
  static runtime::Task<void> startOver(std::weak_ptr<HostRegistration> weak);
  // Ends generation `generation` unless a resume of the stored pair took over, then evaluates.
  void finishRegistrationUpdate(std::uint64_t generation, std::uint64_t previousGeneration, bool hasStoredPair);

  HostAppModel& model_;
  platform::secrets::QueuedSecretStore& secrets_;
  runtime::Executor& executor_;
  TaskHandle startingOver_;
};

}  // namespace vesk::host
