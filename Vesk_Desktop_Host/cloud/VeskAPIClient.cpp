/*
 * Builds HTTP requests for the service, sends them and sorts the replies into a value or a
 * `CloudError`. `requestText` and `requestNoContent` both start from `baseRequest` and end in
 * `exchange`, the latter by way of `perform`; `exchange` is where the shared HTTP client is
 * awaited and the status judged. WebSocket requests are built here but not sent. The access token
 * is read when a request is built, so a token adopted while that request waits applies to later
 * ones.
 */
#include "Vesk_Desktop_Host/cloud/VeskAPIClient.h"

#include <cmath>
#include <random>

#include "core/runtime/Logger.h"
#include "platform/crypto/Crypto.h"

namespace vesk::host {

using platform::http::HttpError;
using platform::http::HttpRequest;
using platform::http::HttpResponse;
using runtime::fail;
using runtime::Task;

namespace {

const runtime::Logger& log() {
  static const runtime::Logger logger("CloudAPI");
  return logger;
}

// Converts to whole milliseconds, capped at one day: 15 gives 15000 and 100000 gives 86400000.
// Zero, negative, NaN and infinite values give 1 ms, so infinity means an almost immediate timeout
// and not an endless wait. The cap also keeps the product well within what `llround` can return.
std::chrono::milliseconds timeoutFromSeconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return std::chrono::milliseconds(1);
  return std::chrono::milliseconds(std::llround(std::min(seconds, 86400.0) * 1000.0));
}

}  // namespace

VeskAPIClient::VeskAPIClient(APIBaseURL baseURL, platform::http::HttpClient& session,
                             runtime::PreferencesStore& defaults, runtime::Executor& executor)
    : baseURL_(std::move(baseURL)), session_(session), defaults_(defaults), executor_(executor) {}

// The flight is held by a shared pointer and may have other owners, so releasing the member alone
// need not end it.
VeskAPIClient::~VeskAPIClient() { dropRefreshFlight(); }

runtime::Uuid VeskAPIClient::randomUuid() {
  std::array<std::uint8_t, 16> bytes{};
  if (!platform::crypto::randomBytes(bytes).ok()) {
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
  }
  return runtime::Uuid::fromRandomBytes(bytes);
}

std::string VeskAPIClient::callName(const std::string& method, const std::string& path) {
  constexpr std::string_view kPairings = "/v1/pairings/";
  // Replaces the identifier in the path, so "/v1/pairings/abc/claim" is logged with <id> in place
  // of abc. The claim by code has no identifier and keeps its own path, which also keeps the two
  // kinds of claim apart in the log.
  if (path.starts_with(kPairings) && path != "/v1/pairings/claim") return method + " /v1/pairings/<id>/claim";
  return method + " " + path;
}

void VeskAPIClient::logUndecodableReply(const std::string& call, const session::DecodingError& error) {
  log().error("cloud_reply_undecodable call=%{public}s key=%{public}s reason=%{public}s", call, error.key,
              error.description);
}

HttpRequest VeskAPIClient::baseRequest(const std::string& url, const std::string& method, double timeoutSeconds) const {
  HttpRequest request;
  request.url = url;
  request.method = method;
  request.timeout = timeoutFromSeconds(timeoutSeconds);
  // The default limit; `requestText` overwrites it with the one its caller chose.
  request.maximumBodyBytes = kMaximumReplyBytes;
  request.setHeader("accept", "application/json");
  if (accessToken_) request.setHeader("authorization", "Bearer " + *accessToken_);
  return request;
}

Task<CloudResult<HttpResponse>> VeskAPIClient::exchange(HttpRequest request) {
  thread_.check();
  // The method and the call name are taken now because the request is moved into `send` below and
  // must not be read afterwards.
  const std::string method = request.method;
  // Every path the host calls begins with "/v1/", after the base URL's own path.
  const std::size_t pathStart = request.url.find("/v1/");
  const std::string call = callName(method, pathStart == std::string::npos ? "/" : request.url.substr(pathStart));
  platform::http::HttpResult reply = co_await session_.send(std::move(request));
  if (!reply) {
    log().info("cloud_request_failed call=%{public}s error=%{public}s", call,
               platform::http::httpErrorCodeName(reply.error().code));
    co_return fail(CloudError::fromTransport(reply.error()));
  }
  // A reply may arrive without an HTTP status. It is treated as a transport failure, since there
  // is no status to judge.
  if (!reply->status) co_return fail(CloudError::fromTransport(HttpError{HttpError::Code::badServerResponse, "not HTTP"}));
  const int status = *reply->status;
  // 200 and 299 pass; 304, for example, is a rejection like 404. The body of a rejected reply is
  // used to build the `APIError`.
  if (status < 200 || status > 299) {
    APIError error = APIError::fromReply(status, reply->body);
    log().info("cloud_request_rejected call=%{public}s status=%ld code=%{public}s", call, static_cast<long>(status),
               error.code);
    co_return fail(CloudError::fromAPI(std::move(error)));
  }
  co_return std::move(reply).value();
}

Task<CloudResult<std::string>> VeskAPIClient::requestText(std::string path, std::string method,
                                                          std::optional<nlohmann::json> body, double timeoutSeconds,
                                                          std::size_t maximumReplyBytes) {
  HttpRequest request = baseRequest(baseURL_.join(path), method, timeoutSeconds);
  request.maximumBodyBytes = maximumReplyBytes;
  // Encoding happens before `exchange`, so a body that cannot be encoded fails without any network
  // traffic. Without a body no "content-type" is set.
  if (body) {
    try {
      request.body = body->dump();
    } catch (const nlohmann::json::exception&) {
      // The library's message quotes the offending bytes, which may belong to a secret.
      co_return fail(CloudError::encodingFailed("The request body is not valid UTF-8"));
    }
    request.setHeader("content-type", "application/json");
  }
  CloudResult<HttpResponse> reply = co_await exchange(std::move(request));
  if (!reply) co_return fail(reply.error());
  co_return std::move(reply->body);
}

Task<CloudResult<void>> VeskAPIClient::requestNoContent(std::string path, std::string method) {
  HttpRequest request = baseRequest(baseURL_.join(path), method, kDefaultTimeoutSeconds);
  Task<CloudResult<void>> sending = perform(std::move(request));
  co_return co_await sending;
}

// Drops the body of a successful reply. For a rejected one the error still carries what `exchange`
// took from the body.
Task<CloudResult<void>> VeskAPIClient::perform(HttpRequest request) {
  CloudResult<HttpResponse> reply = co_await exchange(std::move(request));
  if (!reply) co_return fail(reply.error());
  co_return CloudResult<void>();
}

CloudResult<std::string> VeskAPIClient::webSocketURL(const std::string& path) const {
  std::optional<std::string> url = baseURL_.webSocketURL(path);
  if (!url) return fail(CloudError::fromTransport(HttpError{HttpError::Code::badURL, "no WebSocket URL"}));
  return *url;
}

// Does not go through `baseRequest`, as the opening of a WebSocket needs neither the "accept"
// header nor a reply limit. `SignalingSocket::connect` takes over the three things set here: URL,
// timeout and headers.
CloudResult<HttpRequest> VeskAPIClient::webSocketRequest(const std::string& path) const {
  CloudResult<std::string> url = webSocketURL(path);
  if (!url) return fail(url.error());
  HttpRequest request;
  request.url = *url;
  request.timeout = timeoutFromSeconds(kWebSocketTimeoutSeconds);
  if (accessToken_) request.setHeader("authorization", "Bearer " + *accessToken_);
  return request;
}

}  // namespace vesk::host
