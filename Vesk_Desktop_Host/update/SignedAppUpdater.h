#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/model/TaskHandle.h"
#include "Vesk_Desktop_Host/update/AppUpdater.h"
#include "Vesk_Desktop_Host/update/StagedUpdate.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Logger.h"
#include "core/runtime/Result.h"
#include "platform/crypto/Crypto.h"
#include "platform/http/HttpClient.h"

namespace vesk::host::update {

struct SignedAppUpdaterConfig {
  // The update feed: https, or http for the host "localhost" only.
  std::string feedURL;
  // Base64 of the 32-byte Ed25519 public key that every offered build must be signed with.
  std::string publicKey;
  // This program's build; only higher builds are offered.
  std::int64_t localBuild = 1;
  // The program file that an installed build replaces (its folder must be writable).
  std::filesystem::path programPath;
};

// The host's software updater: reads the feed, picks the newest build above this one, downloads
// the program file, checks its exact length and its Ed25519 signature against the configured
// key, stages it beside the program and installs it by renaming it over the program; then the
// relaunch action starts the new build. Nothing else from the download is ever run, and any
// failure leaves the program untouched and ends the cycle with an error the delegate is told.
// One cycle at a time. Main thread; the borrowed objects outlive the updater.
class SignedAppUpdater final : public AppUpdater {
 public:
  static constexpr const char* kErrorDomain = "Vesk.AppUpdater";
  enum class ErrorCode {
    insecureURL = 1,   // the feed or the download is not https (nor http on localhost)
    badKey,            // the configured public key is not base64 of an Ed25519 key
    feedUnavailable,   // the feed could not be fetched, or not with status 200
    malformedFeed,     // the feed is not an appcast
    downloadFailed,    // the program file could not be fetched, or not with status 200
    lengthMismatch,    // the file's size differs from the feed's length
    badSignature,      // the signature is unreadable or does not match the file
    stagingFailed,     // the file could not be written beside the program
    installFailed,     // the staged file could not replace the program
  };
  static AppUpdateError error(ErrorCode code, std::string description);

  using Relaunch = std::function<void(const std::filesystem::path& program)>;

  // Checks the feed URL and the key; either wrong is a start failure (`insecureURL`, `badKey`).
  static runtime::Result<std::unique_ptr<SignedAppUpdater>, AppUpdateError> create(
      SignedAppUpdaterConfig config, platform::http::HttpClient& http, runtime::Executor& executor,
      AppUpdaterDelegate& delegate, Relaunch relaunch);

  SignedAppUpdater(const SignedAppUpdater&) = delete;
  SignedAppUpdater& operator=(const SignedAppUpdater&) = delete;
  ~SignedAppUpdater() override;

  bool canCheckForUpdates() const override { return !cycleRunning_; }
  void checkForUpdates() override { startCycle(UpdateCheckKind::userInitiated); }

  // True when https, or http for the host "localhost"; never with a user name or password.
  static bool isAcceptableURL(const std::string& url);

 private:
  SignedAppUpdater(SignedAppUpdaterConfig config, platform::crypto::Ed25519PublicKey key,
                   platform::http::HttpClient& http, runtime::Executor& executor, AppUpdaterDelegate& delegate,
                   Relaunch relaunch);

  void startCycle(UpdateCheckKind kind);
  static runtime::Task<void> runCycle(SignedAppUpdater* self, UpdateCheckKind kind);
  runtime::Task<runtime::Result<std::string, AppUpdateError>> fetch(std::string url, ErrorCode failure,
                                                                     std::chrono::milliseconds timeout,
                                                                     std::size_t maximumBytes);
  runtime::Result<void, AppUpdateError> verify(const AppcastItem& item, const std::string& file) const;
  void install();
  void finish(UpdateCheckKind kind, std::optional<AppUpdateError> error);

  SignedAppUpdaterConfig config_;
  platform::crypto::Ed25519PublicKey key_;
  platform::http::HttpClient& http_;
  runtime::Executor& executor_;
  AppUpdaterDelegate& delegate_;
  Relaunch relaunch_;
  runtime::Logger log_{"AppUpdate"};
  bool cycleRunning_ = false;
  UpdateCheckKind cycleKind_ = UpdateCheckKind::userInitiated;
  std::optional<StagedUpdate> staged_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  TaskHandle cycleTask_;
};

}  // namespace vesk::host::update
