#pragma once

#include <chrono>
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
#include "core/runtime/PreferencesStore.h"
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
  // Why the update settings could not be read; the updater then does not start.
  std::optional<std::string> settingsProblem;
  // The longest the feed and a program download may take, first byte to last.
  std::chrono::milliseconds feedDeadline{std::chrono::seconds(60)};
  std::chrono::milliseconds downloadDeadline{std::chrono::minutes(30)};
  // The longest either may go without receiving a byte: a transfer that stopped moving ends
  // here, not at its deadline half an hour later.
  std::chrono::milliseconds stallLimit{std::chrono::seconds(60)};
};

// The host's software updater: reads the feed, picks the newest build above this one, asks its
// delegate, shows what it found through the user driver, streams the program file to a staged
// file beside the program while hashing it, stops as soon as it runs past the feed's length or
// its deadline, checks the exact length and the Ed25519 signature over build number, length and
// digest (`Appcast`). Installing is one decision: the staged file is read again and must still be
// the verified build, the application is asked to end and start the new build (the relaunch
// action), and only once it agreed is the file renamed over the program. A refused relaunch
// renames nothing and ends the cycle, so the host goes on as it was and can check again. Nothing
// from the download is ever run before that, and any failure leaves the program untouched and
// ends the cycle with an error the delegate is told. Staged files a stopped process left behind
// are removed when the updater starts. The owner can cancel a download the window shows.
//
// Automatic checks: while they are on (the setting "vesk.update.automaticChecks"), the updater
// checks once a day, counted from the last check that reached the feed (kept in
// "vesk.update.lastCheckTime", so restarts do not check again and again), and not before a
// minute after it started, when the host's own start-up work is done. A check the delegate
// refused (the host was busy) or one that failed is tried again after an hour. While automatic
// downloads are on ("vesk.update.automaticDownloads") a build such a check finds is downloaded
// and verified at once, without asking, and installed when the application quits
// (`installUpdateAtQuit`); otherwise the owner is asked.
//
// One cycle at a time. Main thread; the borrowed objects outlive the updater.
class SignedAppUpdater final : public AppUpdater {
 public:
  static constexpr const char* kErrorDomain = "Vesk.AppUpdater";
  enum class ErrorCode {
    insecureURL = 1,   // the feed or the download is not https (nor http on localhost)
    badKey,            // the configured public key is not base64 of an Ed25519 key
    feedUnavailable,   // the feed could not be fetched, or not with status 200
    malformedFeed,     // the feed is not an appcast, or is larger than a feed can be
    downloadFailed,    // the program file could not be fetched, or not with status 200, or in time
    lengthMismatch,    // the file's size differs from the feed's length
    badSignature,      // the signature is unreadable or does not match the build
    stagingFailed,     // the file could not be written beside the program
    installFailed,     // the staged file could not replace the program
    notNewer,          // the build is not newer than the running one
    stagedFileChanged, // the staged file is no longer the build that was verified
    relaunchRefused,   // the application would not end for the relaunch (it became busy)
    cancelled,         // the owner cancelled the download
    noKey,             // neither the build nor the settings name a key: this build cannot update
    unusableSettings,  // the owner's check after a start that failed on the feed URL or the key
  };
  static AppUpdateError error(ErrorCode code, std::string description);

  static constexpr const char* kAutomaticChecksKey = "vesk.update.automaticChecks";
  static constexpr const char* kAutomaticDownloadsKey = "vesk.update.automaticDownloads";
  static constexpr const char* kLastCheckTimeKey = "vesk.update.lastCheckTime";

  // A day: a host that runs for weeks gets a new build within a day of its release, for one small
  // request a day.
  static constexpr std::chrono::hours kCheckInterval{24};
  static constexpr std::chrono::minutes kFirstCheckDelay{1};
  static constexpr std::chrono::hours kRetryDelay{1};
  // Far more than a feed of a few hundred builds needs.
  static constexpr std::uint64_t kMaxFeedBytes = 1024 * 1024;

  // Asks the application to end and start `program` in its place once it has ended: true when it
  // is on its way out, false when it refused to end (it became busy). Nothing is installed before
  // it agreed. Without one the build is installed and nothing is relaunched.
  using Relaunch = std::function<bool(const std::filesystem::path& program)>;
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  struct Services {
    platform::http::HttpClient& http;
    runtime::Executor& executor;
    // Where the owner's two settings and the last check's time are kept.
    runtime::PreferencesStore& defaults;
    AppUpdaterDelegate& delegate;
    AppUpdateUserDriver& userDriver;
    Relaunch relaunch;
    WallClock now;
  };

  SignedAppUpdater(SignedAppUpdaterConfig config, Services services);
  SignedAppUpdater(const SignedAppUpdater&) = delete;
  SignedAppUpdater& operator=(const SignedAppUpdater&) = delete;
  ~SignedAppUpdater() override;

  // Checks the settings, the feed URL and the key; any of them wrong is a start failure
  // (`badKey`, `insecureURL`), and no key at all is `noKey`.
  std::optional<AppUpdateError> start() override;
  // An updater whose start failed still takes the owner's check, which ends at once: the owner
  // sees why nothing can be checked (`noKey` or `unusableSettings`) and the cycle's end is logged.
  bool canCheckForUpdates() const override { return (started_ || startFailure_) && !cycleRunning_; }
  void checkForUpdates() override;
  bool automaticallyChecksForUpdates() const override;
  void setAutomaticallyChecksForUpdates(bool enabled) override;
  bool automaticallyDownloadsUpdates() const override;
  void setAutomaticallyDownloadsUpdates(bool enabled) override;
  bool installUpdateAtQuit() override;

  // True when https, or http for the host "localhost"; never with a user name or password.
  static bool isAcceptableURL(const std::string& url);

  // The build downloaded by an automatic check, waiting for the application to quit.
  std::optional<std::int64_t> buildWaitingForQuit() const {
    return waitingForQuit_ ? std::optional<std::int64_t>(waitingForQuit_->item.version) : std::nullopt;
  }

 private:
  struct Verified {
    AppcastItem item;
    StagedUpdate staged;
    platform::crypto::Sha256Digest digest{};  // of the bytes the signature was checked over
  };

  std::optional<AppUpdateError> checkConfiguration();
  void startCycle(UpdateCheckKind kind);
  static runtime::Task<void> runCycle(SignedAppUpdater* self, UpdateCheckKind kind);
  static runtime::Task<void> waitForAutomaticCheck(SignedAppUpdater* self, std::chrono::microseconds delay);
  runtime::Task<runtime::Result<std::string, AppUpdateError>> fetchFeed();
  runtime::Task<runtime::Result<Verified, AppUpdateError>> download(AppcastItem item);
  // The owner's cancel of the download the window shows.
  void cancelDownload();
  void install();
  // Ends the cycle; `shown`: the owner is looking, so an error is shown too. `retrySoon`: the
  // next automatic check comes after `kRetryDelay` instead of a day after the last one.
  void finish(UpdateCheckKind kind, std::optional<AppUpdateError> error, bool shown, bool retrySoon);
  void scheduleAutomaticCheck(std::optional<std::chrono::microseconds> delay);
  std::chrono::microseconds delayUntilDue() const;
  bool readSetting(const char* key, bool absent) const;

  SignedAppUpdaterConfig config_;
  std::optional<platform::crypto::Ed25519PublicKey> key_;
  Services services_;
  runtime::Logger log_{"AppUpdate"};
  bool started_ = false;
  // Why the last start failed; none once started.
  std::optional<AppUpdateError> startFailure_;
  bool cycleRunning_ = false;
  bool downloading_ = false;
  bool cancelRequested_ = false;
  UpdateCheckKind cycleKind_ = UpdateCheckKind::userInitiated;
  // Verified and handed to the delegate for installation now.
  std::optional<Verified> staged_;
  // Verified by an automatic download, installed when the application quits.
  std::optional<Verified> waitingForQuit_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  TaskHandle cycleTask_;
  TaskHandle scheduleTask_;
};

}  // namespace vesk::host::update
