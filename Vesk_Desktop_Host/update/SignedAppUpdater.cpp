/*
 * Finds, downloads, verifies and installs newer builds of the program. start() must succeed first:
 * it stores the key that download() dereferences and arms the timer. A check from the timer or the
 * owner enters through startCycle(), and runCycle() then carries it as one coroutine through feed,
 * delegate, owner and download to install(). cycleRunning_ keeps cycles from overlapping; finish()
 * clears it and arms the next timer. A verified build sits in one of two slots: staged_ for
 * installing now, or waitingForQuit_, which outlives the cycle so that installUpdateAtQuit() can
 * take it.
 */
#include "Vesk_Desktop_Host/update/SignedAppUpdater.h"

#include <QByteArray>
#include <QUrl>

#include <algorithm>
#include <span>

#include "Vesk_Desktop_Host/update/Appcast.h"
#include "Vesk_Desktop_Host/update/UpdateSignature.h"
#include "core/runtime/Completion.h"
#include "core/runtime/Sleep.h"

namespace vesk::host::update {
namespace {

using runtime::fail;
using runtime::Result;
using runtime::Task;
using platform::http::HttpError;

std::optional<QByteArray> base64(const std::string& text) {
  // Without the abort flag Qt skips characters that are not base64, and a damaged key or signature
  // would decode to other bytes instead of being reported as unreadable.
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// Both overloads return a view that owns nothing, so callers keep the decoded bytes or the message
// in a named local for as long as the view is used.
std::span<const std::uint8_t> bytesOf(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size())};
}

std::span<const std::uint8_t> bytesOf(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::string describe(const std::string& url, const HttpError& error) {
  return url + ": " + platform::http::httpErrorCodeName(error.code) + " " + error.description;
}

}  // namespace

AppUpdateError SignedAppUpdater::error(ErrorCode code, std::string description) {
  return AppUpdateError{kErrorDomain, static_cast<int>(code), std::move(description)};
}

bool SignedAppUpdater::isAcceptableURL(const std::string& url) {
  // Strict mode makes malformed text an invalid URL instead of letting Qt repair it, so what is
  // judged here is what was written.
  const QUrl parsed = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty()) return false;
  if (!parsed.userName().isEmpty() || !parsed.password().isEmpty()) return false;
  if (parsed.scheme() == u"https") return true;
  // The host is compared by name and the port is not looked at: plain http to localhost passes on
  // any port, while a loopback address written in digits does not.
  return parsed.scheme() == u"http" && parsed.host() == u"localhost";
}

SignedAppUpdater::SignedAppUpdater(SignedAppUpdaterConfig config, Services services)
    : config_(std::move(config)), services_(std::move(services)) {
  // Filled in once here so that delayUntilDue() and runCycle() can call the clock without testing
  // it. An empty relaunch action stays empty, and install() tests for it.
  if (!services_.now) services_.now = [] { return std::chrono::system_clock::now(); };
}

// Members are destroyed in reverse order of declaration, so the two task handles go before the
// state their coroutines reach through self. Once alive_ is gone, the callbacks handed to the
// driver and the delegate find their weak pointer expired and do nothing.
SignedAppUpdater::~SignedAppUpdater() = default;

std::optional<AppUpdateError> SignedAppUpdater::checkConfiguration() {
  // Tested first, because settings that could not be read would otherwise be reported as a bad URL
  // or a missing key.
  if (config_.settingsProblem) return error(ErrorCode::badKey, *config_.settingsProblem);
  if (!isAcceptableURL(config_.feedURL)) {
    return error(ErrorCode::insecureURL, "the update feed is not an https URL: " + config_.feedURL);
  }
  if (config_.publicKey.empty()) return error(ErrorCode::noKey, "no update key is configured");
  const std::optional<QByteArray> raw = base64(config_.publicKey);
  if (!raw) return error(ErrorCode::badKey, "the update key is not base64");
  auto key = platform::crypto::Ed25519PublicKey::fromRaw(bytesOf(*raw));
  if (!key.ok()) return error(ErrorCode::badKey, "the update key is not an Ed25519 public key");
  // Reached after all the other checks have passed. Cycles start only when started_ is set, which
  // requires this, so download() can use key_ without testing it.
  key_ = *key;
  return std::nullopt;
}

std::optional<AppUpdateError> SignedAppUpdater::start() {
  // A second call after a success changes nothing, but after a failure it checks the configuration
  // again, since started_ is still false.
  if (started_) return std::nullopt;
  startFailure_ = checkConfiguration();
  if (startFailure_) return startFailure_;
  started_ = true;
  // A build staged by a process that ended before installing it (a crash, a power cut) is of no
  // use to anyone: nothing may install it unchecked, and it would pile up beside the program.
  if (!config_.programPath.empty()) StagedUpdate::removeLeftovers(config_.programPath);
  scheduleAutomaticCheck(std::nullopt);
  return std::nullopt;
}

bool SignedAppUpdater::readSetting(const char* key, bool absent) const {
  const std::optional<runtime::PropertyValue> value = services_.defaults.value(key, runtime::PropertyValue::Kind::boolean);
  if (!value) return absent;
  // A stored value that cannot be read as a boolean counts as absent, so it too yields the
  // caller's default: on for automatic checks, off for automatic downloads.
  return value->boolValue().value_or(absent);
}

bool SignedAppUpdater::automaticallyChecksForUpdates() const { return readSetting(kAutomaticChecksKey, true); }

bool SignedAppUpdater::automaticallyDownloadsUpdates() const { return readSetting(kAutomaticDownloadsKey, false); }

void SignedAppUpdater::setAutomaticallyChecksForUpdates(bool enabled) {
  if (!services_.defaults.set(kAutomaticChecksKey, runtime::PropertyValue(enabled)).ok()) {
    log_.error("update_setting_unsaved key=%{public}s", std::string(kAutomaticChecksKey));
  }
  if (!started_) return;
  if (!enabled) {
    // The empty handle takes the place of the waiting task. waitForAutomaticCheck() also reads the
    // setting again after its sleep.
    scheduleTask_.replace(TaskHandle());
  } else if (!scheduleTask_.isRunning() && !cycleRunning_) {
    // A running cycle schedules the next check when it ends.
    scheduleAutomaticCheck(std::nullopt);
  }
}

void SignedAppUpdater::setAutomaticallyDownloadsUpdates(bool enabled) {
  if (!services_.defaults.set(kAutomaticDownloadsKey, runtime::PropertyValue(enabled)).ok()) {
    log_.error("update_setting_unsaved key=%{public}s", std::string(kAutomaticDownloadsKey));
  }
  // The owner no longer wants builds installed without being asked.
  if (!enabled && waitingForQuit_) {
    log_.info("update_quit_install_dropped build=%ld", waitingForQuit_->item.version);
    waitingForQuit_.reset();
  }
}

std::chrono::microseconds SignedAppUpdater::delayUntilDue() const {
  using namespace std::chrono;
  const std::optional<runtime::PropertyValue> stored = services_.defaults.value(kLastCheckTimeKey, runtime::PropertyValue::Kind::floatingPoint);
  const std::optional<double> last = stored ? stored->doubleValue() : std::nullopt;
  // No check has been recorded yet, so the first one comes as soon as the start-up delay allows.
  if (!last) return kFirstCheckDelay;
  const auto lastCheck = system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(*last)));
  // A check 10 hours ago leaves 14 hours to wait. One 30 hours ago gives minus 6 hours, which the
  // clamp raises to one minute. If the clock was set back 3 hours right after a check, the 27
  // hours that result are cut to 24.
  const auto remaining = duration_cast<microseconds>(lastCheck + kCheckInterval - services_.now());
  // A last check "in the future" (the clock was set back) waits one interval at most.
  return std::clamp<microseconds>(remaining, kFirstCheckDelay, kCheckInterval);
}

// An empty delay means the daily schedule, worked out from the stored time of the last check;
// finish() passes kRetryDelay to override it. Whichever applies replaces the previous wait, so one
// timer at most is kept.
void SignedAppUpdater::scheduleAutomaticCheck(std::optional<std::chrono::microseconds> delay) {
  if (!started_ || !automaticallyChecksForUpdates()) {
    scheduleTask_.replace(TaskHandle());
    return;
  }
  const std::chrono::microseconds wait = delay ? *delay : delayUntilDue();
  scheduleTask_.replace(TaskHandle::start(waitForAutomaticCheck(this, wait), services_.executor));
}

Task<void> SignedAppUpdater::waitForAutomaticCheck(SignedAppUpdater* self, std::chrono::microseconds delay) {
  runtime::Executor* timers = &self->services_.executor;
  const runtime::SleepOutcome outcome = co_await runtime::sleepFor(*timers, delay);
  // A cancelled wait returns without touching self again.
  if (outcome == runtime::SleepOutcome::cancelled) co_return;
  // A cycle that is running (the owner's) schedules the next check when it ends.
  if (self->cycleRunning_ || !self->automaticallyChecksForUpdates()) co_return;
  self->startCycle(UpdateCheckKind::background);
}

void SignedAppUpdater::checkForUpdates() {
  // Besides refusing a second cycle, this guarantees that startFailure_ holds a value in the
  // branch below: with started_ false, canCheckForUpdates() is true only if a start has failed.
  if (!canCheckForUpdates()) return;
  if (!started_) {
    // Nothing can be checked, and waiting will not change that: the owner is told why, and the
    // cycle ends as a failed one (which the delegate logs) without fetching anything.
    AppUpdateError why = startFailure_->code == static_cast<int>(ErrorCode::noKey)
                             ? *startFailure_
                             : error(ErrorCode::unusableSettings, startFailure_->description);
    finish(UpdateCheckKind::userInitiated, std::move(why), true, false);
    return;
  }
  startCycle(UpdateCheckKind::userInitiated);
}

void SignedAppUpdater::startCycle(UpdateCheckKind kind) {
  if (cycleRunning_) return;
  // Set before the task starts, so that a call arriving while the cycle is being launched is
  // already turned away.
  cycleRunning_ = true;
  // Kept as a member because install() may run from the delegate's callback after the coroutine
  // has ended, and still has to tell finish() what kind of cycle it was.
  cycleKind_ = kind;
  cycleTask_.replace(TaskHandle::start(runCycle(this, kind), services_.executor));
}

// An early exit goes through finish(), since that is what frees the updater for another cycle.
// Errors are shown according to byOwner until the owner agrees to install; after that they are
// shown for background checks too, except a cancel the owner asked for.
Task<void> SignedAppUpdater::runCycle(SignedAppUpdater* self, UpdateCheckKind kind) {
  const bool byOwner = kind == UpdateCheckKind::userInitiated;
  AppUpdaterDelegate& delegate = self->services_.delegate;
  AppUpdateUserDriver& driver = self->services_.userDriver;
  if (auto refusal = delegate.mayPerformUpdateCheck(kind)) {
    self->finish(kind, std::move(refusal), byOwner, true);
    co_return;
  }
  if (byOwner) driver.showCheckingForUpdates();
  self->log_.info("update_check feed=%{public}s automatic=%{public}s", self->config_.feedURL,
                  std::string(byOwner ? "false" : "true"));
  auto feed = co_await self->fetchFeed();
  if (!feed.ok()) {
    self->finish(kind, feed.error(), byOwner, true);
    co_return;
  }
  // Stored as soon as a feed arrives, before it is parsed. A malformed feed is therefore retried
  // after an hour while this process runs, but after a restart the stored time makes the next
  // check wait for the daily interval.
  const double now = std::chrono::duration<double>(self->services_.now().time_since_epoch()).count();
  (void)self->services_.defaults.set(kLastCheckTimeKey, runtime::PropertyValue(now));
  auto appcast = Appcast::parse(*feed);
  if (!appcast.ok()) {
    self->finish(kind, error(ErrorCode::malformedFeed, "the update feed is malformed: " + appcast.error().description),
                 byOwner, true);
    co_return;
  }
  // The item lives in the coroutine's frame, so the references to it taken by the callbacks below
  // stay valid across the awaits.
  const std::optional<AppcastItem> item = appcast->newestAbove(self->config_.localBuild);
  if (!item) {
    self->log_.info("update_none build=%ld", self->config_.localBuild);
    if (byOwner) driver.showUpToDate();
    self->finish(kind, std::nullopt, false, false);
    co_return;
  }
  if (auto refusal = delegate.shouldProceedWithUpdate(*item, kind)) {
    self->finish(kind, std::move(refusal), byOwner, true);
    co_return;
  }
  // The download's address comes from the feed: it is held to the same rule as the feed's own.
  if (!isAcceptableURL(item->url)) {
    self->finish(kind, error(ErrorCode::insecureURL, "the update download is not an https URL: " + item->url), byOwner,
                 false);
    co_return;
  }

  if (!byOwner && self->automaticallyDownloadsUpdates()) {
    // The same build is already verified and waiting, so a daily check does not download it again.
    if (self->waitingForQuit_ && self->waitingForQuit_->item == *item) {
      self->finish(kind, std::nullopt, false, false);
      co_return;
    }
    self->log_.info("update_download build=%ld length=%llu install=quit", item->version, item->length);
    auto file = co_await self->download(*item);
    if (!file.ok()) {
      self->finish(kind, file.error(), false, true);
      co_return;
    }
    // The previous waiting build is dropped only now, when its successor is verified. If the
    // download fails, the older one stays and can still be installed at quit.
    self->waitingForQuit_.emplace(std::move(*file));
    self->log_.notice("update_waiting_for_quit build=%ld", item->version);
    self->finish(kind, std::nullopt, false, false);
    co_return;
  }

  // The completion is copied into the inner callback because the driver may answer long after
  // showUpdateFound() has returned.
  std::function<void(runtime::Completion<UpdateChoice>)> ask = [&driver, &item](runtime::Completion<UpdateChoice> done) {
    driver.showUpdateFound(*item, [done](UpdateChoice answer) { done(answer); });
  };
  const std::optional<UpdateChoice> choice = co_await runtime::awaitCompletion<UpdateChoice>(std::move(ask));
  // No answer counts as later. The choice is not stored, so a later check can offer the same build
  // again, and a build waiting for the quit keeps waiting.
  if (!choice || *choice == UpdateChoice::later) {
    self->log_.info("update_later build=%ld", item->version);
    self->finish(kind, std::nullopt, false, false);
    co_return;
  }
  // From here the owner watches the cycle, whoever started it. The host may have become busy
  // while the question was open.
  if (auto refusal = delegate.shouldProceedWithUpdate(*item, kind)) {
    self->finish(kind, std::move(refusal), true, true);
    co_return;
  }
  std::optional<Verified> file;
  if (self->waitingForQuit_ && self->waitingForQuit_->item == *item) {
    // Leaves a moved-from build in waitingForQuit_. Nothing suspends between here and the reset
    // below, so no other code gets to see it in that state.
    file.emplace(std::move(*self->waitingForQuit_));
  } else {
    std::weak_ptr<int> alive = self->alive_;
    driver.showDownloading(*item, [self, alive] {
      if (alive.lock()) self->cancelDownload();
    });
    self->log_.info("update_download build=%ld length=%llu install=now", item->version, item->length);
    self->downloading_ = true;
    // Cleared before the transfer, so that a cancel from an earlier download cannot end this one.
    self->cancelRequested_ = false;
    auto downloaded = co_await self->download(*item);
    self->downloading_ = false;
    // Tested before the result: a cancelled transfer can come back as an ordinary HTTP error,
    // which would be shown as a failed download and retried. A file that was completed just as the
    // owner cancelled is dropped as well.
    if (self->cancelRequested_) {
      self->cancelRequested_ = false;
      self->log_.info("update_download_cancelled build=%ld", item->version);
      self->finish(kind, error(ErrorCode::cancelled, "the owner cancelled the download"), false, false);
      co_return;
    }
    if (!downloaded.ok()) {
      self->finish(kind, downloaded.error(), true, true);
      co_return;
    }
    file.emplace(std::move(*downloaded));
  }
  // The newest build replaces whatever waited for the quit.
  self->waitingForQuit_.reset();
  // Must be filled before the delegate gets the install callback, because install() does nothing
  // while staged_ is empty.
  self->staged_.emplace(std::move(*file));
  self->log_.notice("update_staged build=%ld", item->version);
  driver.showReadyToInstall(*item);
  delegate.willInstallUpdate(*item);
  std::weak_ptr<int> alive = self->alive_;
  auto install = [self, alive] {
    if (alive.lock()) self->install();
  };
  // When the delegate postpones, it keeps the callback and the coroutine ends here with
  // cycleRunning_ still set. No other check can start until install() has run and failed, or the
  // program has ended.
  if (!delegate.shouldPostponeRelaunch(*item, install)) self->install();
}

Task<Result<std::string, AppUpdateError>> SignedAppUpdater::fetchFeed() {
  platform::http::HttpRequest request;
  request.url = config_.feedURL;
  request.timeout = config_.stallLimit;
  std::string body;
  const platform::http::HttpStreamLimits limits{kMaxFeedBytes, config_.feedDeadline};
  // The sink writes into a local of this coroutine, which stays alive because the stream is
  // awaited here. The size limit given to the stream bounds how far the string can grow.
  platform::http::HttpBodySink sink = [&body](std::span<const std::uint8_t> piece) {
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  };
  auto reply = co_await services_.http.stream(std::move(request), limits, std::move(sink));
  if (!reply.ok()) {
    // An oversized feed is a fault of its content, not of the connection, so it gets malformedFeed
    // instead of feedUnavailable.
    if (reply.error().code == HttpError::Code::bodyTooLarge) {
      co_return fail(error(ErrorCode::malformedFeed,
                           "the update feed is larger than " + std::to_string(kMaxFeedBytes) + " bytes"));
    }
    co_return fail(error(ErrorCode::feedUnavailable, describe(config_.feedURL, reply.error())));
  }
  if (reply->status != 200) {
    co_return fail(error(ErrorCode::feedUnavailable,
                         config_.feedURL + ": status " + (reply->status ? std::to_string(*reply->status) : "none")));
  }
  co_return body;
}

void SignedAppUpdater::cancelDownload() {
  if (!downloading_ || cancelRequested_) return;
  // Set before the cancel, because runCycle() reads this flag on resuming to tell the owner's
  // cancel from a failed transfer.
  cancelRequested_ = true;
  // Ends the transfer's wait at once, wherever it stands (connecting, stalled or moving).
  cycleTask_.cancel();
}

// The item is taken by value so that the coroutine has its own copy across the await. A failed
// return destroys the local staged update, and its file goes with it.
Task<Result<SignedAppUpdater::Verified, AppUpdateError>> SignedAppUpdater::download(AppcastItem item) {
  // runCycle() already picks only higher builds; the rule is repeated before a file is created.
  // With local build 41, item 41 is refused here and 42 goes on.
  if (item.version <= config_.localBuild) {
    co_return fail(error(ErrorCode::notNewer, "build " + std::to_string(item.version) +
                                                  " is not newer than this build " + std::to_string(config_.localBuild)));
  }
  auto staged = StagedUpdate::begin(config_.programPath);
  if (!staged.ok()) co_return fail(error(ErrorCode::stagingFailed, staged.error().description));
  platform::crypto::Sha256Hasher hasher;
  std::optional<StagingError> writeFailure;
  platform::http::HttpRequest request;
  request.url = item.url;
  request.timeout = config_.stallLimit;
  // Written to disk and hashed as it comes; the body never gets past the feed's length.
  const platform::http::HttpStreamLimits limits{item.length, config_.downloadDeadline};
  platform::http::HttpBodySink sink = [&](std::span<const std::uint8_t> piece) {
    hasher.append(piece);
    auto written = staged->append(piece);
    if (written.ok()) return true;
    writeFailure = written.error();
    return false;
  };
  auto reply = co_await services_.http.stream(std::move(request), limits, std::move(sink));
  // Comes before the reply, because a sink that returned false stops the stream, and the HTTP
  // error that follows would hide the disk error that caused it.
  if (writeFailure) co_return fail(error(ErrorCode::stagingFailed, writeFailure->description));
  if (!reply.ok()) {
    if (reply.error().code == HttpError::Code::bodyTooLarge) {
      co_return fail(error(ErrorCode::lengthMismatch,
                           "the update is longer than the " + std::to_string(item.length) + " bytes the feed says"));
    }
    co_return fail(error(ErrorCode::downloadFailed, describe(item.url, reply.error())));
  }
  if (reply->status != 200) {
    co_return fail(
        error(ErrorCode::downloadFailed, item.url + ": status " + (reply->status ? std::to_string(*reply->status) : "none")));
  }
  // The stream limit catches a body that is too long, this one that is too short. With 1000 bytes
  // announced, byte 1001 ends the transfer, and a file of 999 is refused here.
  if (staged->size() != item.length) {
    co_return fail(error(ErrorCode::lengthMismatch, "the update is " + std::to_string(staged->size()) +
                                                        " bytes where the feed says " + std::to_string(item.length)));
  }
  const std::optional<QByteArray> signature = base64(item.edSignature);
  if (!signature) co_return fail(error(ErrorCode::badSignature, "the update's signature is not base64"));
  const platform::crypto::Sha256Digest digest = hasher.finish();
  // Because the build number is part of the signed message, a file properly signed as build 40
  // does not verify when the feed lists it as 42.
  const std::string message = UpdateSignature::message(item.version, item.length, digest);
  auto verified = key_->verify(bytesOf(message), bytesOf(*signature));
  // Two separate outcomes: an error means the bytes cannot be a signature at all, while a false
  // result below means a well-formed signature that does not match.
  if (!verified.ok()) {
    co_return fail(error(ErrorCode::badSignature, "the update's signature is not an Ed25519 signature"));
  }
  if (!*verified) {
    co_return fail(error(ErrorCode::badSignature, "the update's signature does not match build " +
                                                      std::to_string(item.version) + " and the update key"));
  }
  // The digest travels with the file so that install() can compare the bytes on disk with the ones
  // verified here.
  co_return Verified{std::move(item), std::move(*staged), digest};
}

void SignedAppUpdater::install() {
  if (!staged_) return;  // already run
  // Taken out of the slot at once, so a callback invoked twice finds it empty. As a local, the
  // build is also discarded on the returns below that refuse it.
  Verified verified = std::move(*staged_);
  staged_.reset();
  // Refused before the application is asked to end: a changed file costs no restart.
  if (auto unchanged = verified.staged.checkUnchanged(verified.digest); !unchanged.ok()) {
    log_.error("update_staged_file_changed build=%ld %{public}s", verified.item.version, unchanged.error().description);
    finish(cycleKind_, error(ErrorCode::stagedFileChanged, unchanged.error().description), true, true);
    return;
  }
  // The decision comes before the rename: a refusal leaves the program as it is, and the host
  // goes on, free to pair and to check again.
  if (services_.relaunch && !services_.relaunch(config_.programPath)) {
    log_.notice("update_relaunch_refused build=%ld", verified.item.version);
    finish(cycleKind_, error(ErrorCode::relaunchRefused, "the application did not end for the relaunch"), true, true);
    return;
  }
  // Checks the digest a second time, since the file could have changed while the application was
  // being asked to end.
  if (auto installed = std::move(verified.staged).install(verified.digest); !installed.ok()) {
    // The application is ending already; it starts the program at its path, still this build.
    log_.error("update_install_failed build=%ld %{public}s", verified.item.version, installed.error().description);
    finish(cycleKind_,
           error(installed.error().changed ? ErrorCode::stagedFileChanged : ErrorCode::installFailed,
                 installed.error().description),
           true, true);
    return;
  }
  log_.notice("update_installed build=%ld program=%{public}s", verified.item.version, config_.programPath.string());
  // The cycle stays open: the program is on its way out, and no second cycle may start.
}

// Runs outside any cycle: it neither asks for a relaunch nor calls finish(), so a failure is only
// logged. False means either that nothing was waiting or that the install failed. The slot is
// emptied first, so a second call does not try again.
bool SignedAppUpdater::installUpdateAtQuit() {
  if (!waitingForQuit_) return false;
  Verified verified = std::move(*waitingForQuit_);
  waitingForQuit_.reset();
  if (auto installed = std::move(verified.staged).install(verified.digest); !installed.ok()) {
    log_.error("update_quit_install_failed build=%ld %{public}s", verified.item.version, installed.error().description);
    return false;
  }
  log_.notice("update_installed_at_quit build=%ld program=%{public}s", verified.item.version,
              config_.programPath.string());
  return true;
}

void SignedAppUpdater::finish(UpdateCheckKind kind, std::optional<AppUpdateError> failure, bool shown, bool retrySoon) {
  staged_.reset();
  // Cleared before the driver and the delegate are called, so that canCheckForUpdates() already
  // answers true if they ask from inside these calls.
  cycleRunning_ = false;
  if (failure && shown) services_.userDriver.showUpdateError(*failure);
  services_.delegate.didFinishUpdateCycle(kind, failure);
  // Without an early retry the delay comes from the stored check time. After a failed start this
  // arms nothing, because started_ is false.
  scheduleAutomaticCheck(retrySoon ? std::optional<std::chrono::microseconds>(kRetryDelay) : std::nullopt);
}

}  // namespace vesk::host::update
