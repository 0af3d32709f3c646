#include "Vesk_Desktop_Host/update/SignedAppUpdater.h"

#include <QByteArray>
#include <QUrl>

#include <span>

namespace vesk::host::update {
namespace {

using runtime::fail;
using runtime::Result;
using runtime::Task;

// The longest the whole fetch of the feed, and of the program, may take.
constexpr std::chrono::milliseconds kFeedTimeout{60000};
constexpr std::chrono::milliseconds kDownloadTimeout{600000};
// An appcast lists a handful of builds; the program is read into memory to check its signature.
constexpr std::size_t kMaximumFeedBytes = 1024 * 1024;
constexpr std::uint64_t kMaximumProgramBytes = 512ull * 1024 * 1024;

std::optional<QByteArray> base64(const std::string& text) {
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

std::span<const std::uint8_t> bytesOf(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size())};
}

std::span<const std::uint8_t> bytesOf(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

AppUpdateError SignedAppUpdater::error(ErrorCode code, std::string description) {
  return AppUpdateError{kErrorDomain, static_cast<int>(code), std::move(description)};
}

bool SignedAppUpdater::isAcceptableURL(const std::string& url) {
  const QUrl parsed = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty()) return false;
  if (!parsed.userName().isEmpty() || !parsed.password().isEmpty()) return false;
  if (parsed.scheme() == u"https") return true;
  return parsed.scheme() == u"http" && parsed.host() == u"localhost";
}

Result<std::unique_ptr<SignedAppUpdater>, AppUpdateError> SignedAppUpdater::create(
    SignedAppUpdaterConfig config, platform::http::HttpClient& http, runtime::Executor& executor,
    AppUpdaterDelegate& delegate, Relaunch relaunch) {
  if (!isAcceptableURL(config.feedURL)) {
    return fail(error(ErrorCode::insecureURL, "the update feed is not an https URL: " + config.feedURL));
  }
  if (config.publicKey.empty()) return fail(error(ErrorCode::badKey, "no update key is configured"));
  const std::optional<QByteArray> raw = base64(config.publicKey);
  if (!raw) return fail(error(ErrorCode::badKey, "the update key is not base64"));
  auto key = platform::crypto::Ed25519PublicKey::fromRaw(bytesOf(*raw));
  if (!key.ok()) return fail(error(ErrorCode::badKey, "the update key is not an Ed25519 public key"));
  return std::unique_ptr<SignedAppUpdater>(
      new SignedAppUpdater(std::move(config), *key, http, executor, delegate, std::move(relaunch)));
}

SignedAppUpdater::SignedAppUpdater(SignedAppUpdaterConfig config, platform::crypto::Ed25519PublicKey key,
                                   platform::http::HttpClient& http, runtime::Executor& executor,
                                   AppUpdaterDelegate& delegate, Relaunch relaunch)
    : config_(std::move(config)),
      key_(key),
      http_(http),
      executor_(executor),
      delegate_(delegate),
      relaunch_(std::move(relaunch)) {}

SignedAppUpdater::~SignedAppUpdater() = default;

void SignedAppUpdater::startCycle(UpdateCheckKind kind) {
  if (cycleRunning_) return;
  cycleRunning_ = true;
  cycleKind_ = kind;
  cycleTask_ = TaskHandle::start(runCycle(this, kind), executor_);
}

Task<void> SignedAppUpdater::runCycle(SignedAppUpdater* self, UpdateCheckKind kind) {
  if (auto refusal = self->delegate_.mayPerformUpdateCheck(kind)) {
    self->finish(kind, std::move(refusal));
    co_return;
  }
  self->log_.info("update_check feed=%{public}s", self->config_.feedURL);
  auto feed = co_await self->fetch(self->config_.feedURL, ErrorCode::feedUnavailable, kFeedTimeout, kMaximumFeedBytes);
  if (!feed.ok()) {
    self->finish(kind, feed.error());
    co_return;
  }
  auto appcast = Appcast::parse(*feed);
  if (!appcast.ok()) {
    self->finish(kind, error(ErrorCode::malformedFeed, "the update feed is malformed: " + appcast.error().description));
    co_return;
  }
  const std::optional<AppcastItem> item = appcast->newestAbove(self->config_.localBuild);
  if (!item) {
    self->log_.info("update_none build=%ld", self->config_.localBuild);
    self->finish(kind, std::nullopt);
    co_return;
  }
  if (auto refusal = self->delegate_.shouldProceedWithUpdate(*item, kind)) {
    self->finish(kind, std::move(refusal));
    co_return;
  }
  // The download's address comes from the feed: it is held to the same rule as the feed's own.
  if (!isAcceptableURL(item->url)) {
    self->finish(kind, error(ErrorCode::insecureURL, "the update download is not an https URL: " + item->url));
    co_return;
  }
  if (item->length > kMaximumProgramBytes) {
    self->finish(kind, error(ErrorCode::downloadFailed, "the update's length " + std::to_string(item->length) +
                                                            " is more than the host accepts"));
    co_return;
  }
  self->log_.info("update_download build=%ld length=%llu", item->version, item->length);
  // Nothing past the feed's length is read: a longer file fails as a length mismatch.
  auto file = co_await self->fetch(item->url, ErrorCode::downloadFailed, kDownloadTimeout,
                                   static_cast<std::size_t>(item->length));
  if (!file.ok()) {
    self->finish(kind, file.error());
    co_return;
  }
  if (auto verified = self->verify(*item, *file); !verified.ok()) {
    self->finish(kind, verified.error());
    co_return;
  }
  auto staged = StagedUpdate::stage(self->config_.programPath, bytesOf(*file));
  if (!staged.ok()) {
    self->finish(kind, error(ErrorCode::stagingFailed, staged.error().description));
    co_return;
  }
  self->staged_.emplace(std::move(*staged));
  self->log_.notice("update_staged build=%ld", item->version);
  self->delegate_.willInstallUpdate(*item);
  std::weak_ptr<int> alive = self->alive_;
  auto install = [self, alive] {
    if (alive.lock()) self->install();
  };
  if (!self->delegate_.shouldPostponeRelaunch(*item, install)) self->install();
}

Task<Result<std::string, AppUpdateError>> SignedAppUpdater::fetch(std::string url, ErrorCode failure,
                                                                  std::chrono::milliseconds timeout,
                                                                  std::size_t maximumBytes) {
  platform::http::HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.maximumBodyBytes = maximumBytes;
  auto reply = co_await http_.send(std::move(request));
  if (!reply.ok() && reply.error().code == platform::http::HttpError::Code::dataLengthExceedsMaximum &&
      failure == ErrorCode::downloadFailed) {
    co_return fail(error(ErrorCode::lengthMismatch, "the update is longer than the feed's " +
                                                        std::to_string(maximumBytes) + " bytes"));
  }
  if (!reply.ok()) {
    co_return fail(error(failure, url + ": " + platform::http::httpErrorCodeName(reply.error().code) + " " +
                                      reply.error().description));
  }
  if (reply->status != 200) {
    co_return fail(error(failure, url + ": status " + (reply->status ? std::to_string(*reply->status) : "none")));
  }
  co_return std::move(reply->body);
}

Result<void, AppUpdateError> SignedAppUpdater::verify(const AppcastItem& item, const std::string& file) const {
  if (file.size() != item.length) {
    return fail(error(ErrorCode::lengthMismatch, "the update is " + std::to_string(file.size()) +
                                                     " bytes where the feed says " + std::to_string(item.length)));
  }
  const std::optional<QByteArray> signature = base64(item.edSignature);
  if (!signature) return fail(error(ErrorCode::badSignature, "the update's signature is not base64"));
  auto verified = key_.verify(bytesOf(file), bytesOf(*signature));
  if (!verified.ok()) return fail(error(ErrorCode::badSignature, "the update's signature is not an Ed25519 signature"));
  if (!*verified) return fail(error(ErrorCode::badSignature, "the update's signature does not match the update key"));
  return {};
}

void SignedAppUpdater::install() {
  if (!staged_) return;  // already run
  StagedUpdate staged = std::move(*staged_);
  staged_.reset();
  if (auto installed = std::move(staged).install(); !installed.ok()) {
    finish(cycleKind_, error(ErrorCode::installFailed, installed.error().description));
    return;
  }
  log_.notice("update_installed program=%{public}s", config_.programPath.string());
  // The cycle stays open: the program is on its way out, and no second cycle may start.
  if (relaunch_) relaunch_(config_.programPath);
}

void SignedAppUpdater::finish(UpdateCheckKind kind, std::optional<AppUpdateError> error) {
  staged_.reset();
  cycleRunning_ = false;
  delegate_.didFinishUpdateCycle(kind, error);
}

}  // namespace vesk::host::update
