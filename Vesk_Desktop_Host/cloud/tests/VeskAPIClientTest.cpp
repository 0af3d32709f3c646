/*
 * Checks what the API client sends and how it turns replies, failures, timeouts and cancellation
 * into results. The first group of tests talks to the fake cloud service over a local connection:
 * a reply is scripted for a route, the call is run, and the result or the request logged at the
 * service is examined. The second group puts a scripted HTTP client on a manual executor, for
 * replies that no real server would give. In both groups a reply must be queued before the call
 * that is to receive it.
 */
#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/cloud/tests/CloudClientFixture.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/http/ScriptedHttpClient.h"

namespace vesk::host {
namespace {

using fakecloud::FakeCloudReply;
using platform::http::HttpError;
using runtime::Task;
using testing::CloudClientFixture;

// A reply type that accepts any text. A request for it succeeds or fails by status alone, without
// a decoder having a say.
struct Echo {
  static runtime::Result<Echo, session::DecodingError> decodeText(std::string_view) { return Echo{}; }
};

class VeskAPIClientTest : public CloudClientFixture {
 protected:
  // Queues one reply that is sent without being held. It serves one request, so tests script again
  // before each call.
  void script(const QString& route, FakeCloudReply reply) { cloud_.script().push(route, {reply, {}, false}); }
};

TEST_F(VeskAPIClientTest, RequestsCarryAcceptTheBearerTokenWhenHeldAndAContentTypeOnlyWithABody) {
  const auto pair = registerHost();
  // Sent before a token is set, so this request shows the headers of a client that is not signed
  // in.
  ASSERT_TRUE(run(client_->requestServiceConfiguration(15)).ok());
  client_->setAccessToken(pair.accessToken.toStdString(), 1);
  auto turn = run(client_->requestTURNCredentials(std::nullopt, 15));
  ASSERT_TRUE(turn.ok()) << turn.error().summary();

  const auto& received = cloud_.requests();
  // Registering the host leaves no entry in the log, so index 0 is the configuration request and
  // index 1 the credentials request.
  ASSERT_EQ(received.size(), 2u);
  const fakecloud::FakeCloudRequest& get = received[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.header("accept"), QByteArray("application/json"));
  EXPECT_FALSE(get.header("authorization").has_value());
  EXPECT_FALSE(get.header("content-type").has_value());
  EXPECT_TRUE(get.body.isEmpty());

  const fakecloud::FakeCloudRequest& post = received[1];
  EXPECT_EQ(post.header("authorization"), "Bearer " + pair.accessToken.toUtf8());
  EXPECT_EQ(post.header("content-type"), QByteArray("application/json"));
  // Passing no value still sends an empty JSON object, not an empty body, which is why a content
  // type is present.
  EXPECT_EQ(post.body, "{}");
  // Every header the client sets is written in lower case.
  for (const auto& request : received) {
    for (const auto& [name, value] : request.headers) {
      const QByteArray lower = name.toLower();
      // Only these three names are checked; the HTTP library may add headers in its own spelling.
      if (lower == "accept" || lower == "authorization" || lower == "content-type") {
        EXPECT_EQ(name, lower);
      }
    }
  }
}

TEST_F(VeskAPIClientTest, FailedRepliesBecomeAPIErrorsWithTheServiceCode) {
  struct Case {
    int status;
    QByteArray body;
    const char* code;
  };
  // The service's code is used only when the body is an object with "error" alone. A second key,
  // an empty body or HTML gives "request_failed", while the status is kept in each case. Status
  // 300 already counts as a failure.
  const Case cases[] = {
      {404, R"({"error":"pairing_not_found"})", "pairing_not_found"},
      {404, R"({"error":"pairing_not_found","retryAfter":3})", "request_failed"},
      {404, "", "request_failed"},
      {503, "<html>down</html>", "request_failed"},
      {300, R"({"error":"moved"})", "moved"},
      {401, R"({"error":"unauthorized"})", "unauthorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    script("GET /v1/config", FakeCloudReply::raw(c.status, c.body));
    auto reply = run(client_->requestServiceConfiguration(15));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, CloudError::Kind::api);
    EXPECT_EQ(reply.error().api, (APIError{c.status, c.code}));
  }
}

TEST_F(VeskAPIClientTest, TheSuccessRangeIsTwoHundredToTwoNinetyNine) {
  // The highest status that still counts as success; 300 is covered as a failure in the test
  // above.
  script("GET /v1/config", FakeCloudReply::raw(299, R"({"protocolMajor":2,"minimumBuild":7})"));
  auto edge = run(client_->requestServiceConfiguration(15));
  ASSERT_TRUE(edge.ok()) << edge.error().summary();
  EXPECT_EQ(edge->protocolMajor, 2u);
  // The reply's "minimumBuild" becomes minimumHostBuild.
  EXPECT_EQ(edge->minimumHostBuild, 7);

  // An empty 204 satisfies a request without content, but not one that decodes a reply.
  script("GET /v1/config", FakeCloudReply::noContent());
  auto decoded = run(client_->requestServiceConfiguration(15));
  ASSERT_FALSE(decoded.ok());
  // The status was a success, so the empty body is reported as a decoding error and not as an API
  // error.
  EXPECT_EQ(decoded.error().kind, CloudError::Kind::decoding);
  script("GET /v1/config", FakeCloudReply::noContent());
  EXPECT_TRUE(run(client_->requestNoContent("/v1/config", "GET")).ok());
}

TEST_F(VeskAPIClientTest, AStalledServiceRunsIntoTheCallersTimeout) {
  // Held and never released, so only the caller's limit of 0.3 seconds can end the call.
  cloud_.script().push("GET /v1/config", {std::nullopt, {}, true});
  auto reply = run(client_->requestServiceConfiguration(0.3));
  ASSERT_FALSE(reply.ok());
  // Running out of time is a transport error, distinct from a cancellation by the caller.
  EXPECT_EQ(reply.error().kind, CloudError::Kind::transport);
  EXPECT_EQ(reply.error().transport.code, HttpError::Code::timedOut);
}

TEST_F(VeskAPIClientTest, CancellingTheCallerCancelsTheExchangeAtTheService) {
  cloud_.script().push("GET /v1/config", {std::nullopt, {}, true});
  Task<CloudResult<session::VeskServiceConfiguration>> task = client_->requestServiceConfiguration(15);
  task.start(executor_);
  // Waits until the request is at the service, so that the cancel hits an exchange in progress and
  // not one still to be sent.
  ASSERT_TRUE(runUntil([&] { return cloud_.heldCount() == 1; }));
  task.cancel();
  const auto reply = finish(task);
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().isCancellation());
  // The service may notice the closed connection later than the caller gets its result, hence the
  // wait.
  EXPECT_TRUE(runUntil([&] { return cloud_.requests().front().closedBeforeReply; }));
}

// Verify that each call reads its reply within its own limit and stops there, and that a reply
// nested deeper than the parse limit is a decoding error (or, as an error body, no code).
TEST_F(VeskAPIClientTest, VerifyThatRepliesAreBoundedInSizePerCallAndInDepth) {
  // Trailing spaces are valid in JSON, so only the size changes and not the meaning. The size must
  // be at least 36, the length of the unpadded body, or the unsigned subtraction wraps round.
  const auto padded = [](std::size_t size) {
    QByteArray body = R"({"protocolMajor":1,"minimumBuild":7})";
    body.append(QByteArray(static_cast<qsizetype>(size - body.size()), ' '));
    return body;
  };
  // The brackets balance, so depth is the only reason to refuse this text.
  const QByteArray deep = QByteArray(30000, '[') + QByteArray(30000, ']');

  // 204800 bytes are still within the limit for the configuration reply.
  script("GET /v1/config", FakeCloudReply::raw(200, padded(200 * 1024)));
  auto roomy = run(client_->requestServiceConfiguration(15));
  EXPECT_TRUE(roomy.ok()) << roomy.error().summary();

  // One byte over the limit. The content would decode, so the failure comes from the size alone.
  script("GET /v1/config", FakeCloudReply::raw(200, padded(VeskAPIClient::kMaximumConfigurationReplyBytes + 1)));
  auto tooLarge = run(client_->requestServiceConfiguration(15));
  ASSERT_FALSE(tooLarge.ok());
  // A transport error, not a decoding one: reading stopped before the body was handed to the
  // decoder.
  EXPECT_EQ(tooLarge.error().kind, CloudError::Kind::transport);
  EXPECT_EQ(tooLarge.error().transport.code, HttpError::Code::dataLengthExceedsMaximum);

  // The credentials call is bound by kMaximumReplyBytes instead of the configuration's own limit.
  script("POST /v1/turn/credentials", FakeCloudReply::raw(200, padded(VeskAPIClient::kMaximumReplyBytes + 1)));
  auto turn = run(client_->requestTURNCredentials(std::nullopt, 15));
  ASSERT_FALSE(turn.ok());
  EXPECT_EQ(turn.error().transport.code, HttpError::Code::dataLengthExceedsMaximum);

  script("GET /v1/config", FakeCloudReply::raw(200, "{\"protocolMajor\":" + deep + "}"));
  auto deepConfig = run(client_->requestServiceConfiguration(15));
  ASSERT_FALSE(deepConfig.ok());
  EXPECT_EQ(deepConfig.error().kind, CloudError::Kind::decoding);

  // Here the nesting starts at the top of the reply, where the configuration case has it inside a
  // field.
  script("POST /v1/pairings/claim", FakeCloudReply::raw(200, deep));
  auto claim = run(client_->requestClaimPairingByCode("123456", testing::kDeviceID, testing::kPublicKey, 1));
  ASSERT_FALSE(claim.ok());
  EXPECT_EQ(claim.error().kind, CloudError::Kind::decoding);

  script("POST /v1/pairings/claim", FakeCloudReply::raw(409, "{\"error\":" + deep + "}"));
  auto refused = run(client_->requestClaimPairingByCode("123456", testing::kDeviceID, testing::kPublicKey, 1));
  ASSERT_FALSE(refused.ok());
  // An error body that cannot be parsed does not hide the failure: status 409 is kept and the code
  // falls back to "request_failed".
  EXPECT_EQ(refused.error().api, (APIError{409, "request_failed"}));
}

TEST_F(VeskAPIClientTest, WebSocketRequestsUseTheWebSocketSchemeTheTokenAndTwentySeconds) {
  // Only builds a request and sends nothing, so no reply is scripted.
  auto bare = client_->webSocketRequest("/v1/presence/ws");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->url, "ws://localhost:" + std::to_string(cloud_.port()) + "/v1/presence/ws");
  EXPECT_EQ(bare->timeout, std::chrono::seconds(20));
  // No token has been set yet, and the header is left out rather than sent empty.
  EXPECT_FALSE(bare->header("authorization").has_value());
  EXPECT_FALSE(bare->header("accept").has_value());
  client_->setAccessToken("T", 1);
  const std::string sessionPath = "/v1/sessions/" + testing::kDeviceID.uppercaseString() + "/ws";
  auto signed_ = client_->webSocketRequest(sessionPath);
  ASSERT_TRUE(signed_.ok());
  EXPECT_EQ(signed_->header("authorization"), "Bearer T");
  // The path is taken over as given, with the device ID still in upper case.
  EXPECT_TRUE(signed_->url.ends_with(sessionPath));
}

// Replies no real server produces, through the scripted session on virtual time.
class VeskAPIClientScriptedTest : public ::testing::Test {
 protected:
  // Drives the task until the executor has nothing left to do, then moves the result out. The task
  // must be done by then, so tests queue a reply first whenever a request will be sent.
  template <class T>
  T run(Task<T> task) {
    task.start(executor_);
    executor_.runUntilIdle();
    EXPECT_TRUE(task.done());
    return std::move(task.result());
  }

  runtime::ManualExecutor executor_;
  platform::http::ScriptedHttpClient http_;
  runtime::MemoryPreferencesStore defaults_;
  // Declared last because it is built from the three members above, which must exist before it and
  // outlive it.
  VeskAPIClient client_{APIBaseURL::production(), http_, defaults_, executor_};
};

TEST_F(VeskAPIClientScriptedTest, StatusesOutsideTheSuccessRangeAndNonHttpRepliesFail) {
  // The statuses just outside the range on either side. The body "{}" names no error, so the code
  // falls back to "request_failed".
  for (int status : {199, 300}) {
    SCOPED_TRACE(status);
    http_.push(platform::http::HttpResponse{status, {}, "{}"});
    auto reply = run(client_.request<Echo>("/v1/config", "GET", std::nullopt, 15));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().api, (APIError{status, "request_failed"}));
  }
  // The first and last status of the range, with the same body as above.
  for (int status : {200, 299}) {
    http_.push(platform::http::HttpResponse{status, {}, "{}"});
    EXPECT_TRUE(run(client_.request<Echo>("/v1/config", "GET", std::nullopt, 15)).ok());
  }
  // A reply without any status stands for something that was not HTTP. It is an error even for a
  // call that ignores the content.
  http_.push(platform::http::HttpResponse{std::nullopt, {}, "garbage"});
  auto notHttp = run(client_.requestNoContent("/v1/auth/logout", "POST"));
  ASSERT_FALSE(notHttp.ok());
  EXPECT_EQ(notHttp.error().transport.code, HttpError::Code::badServerResponse);
  EXPECT_EQ(http_.requests().back().url, "https://api.vesk.app/v1/auth/logout");
  // The call named no timeout, so this is the default of 15 seconds.
  EXPECT_EQ(http_.requests().back().timeout, std::chrono::seconds(15));
}

TEST_F(VeskAPIClientScriptedTest, ABodyThatCannotBeEncodedIsNeverSent) {
  // The literal is split because a hex escape takes in all hex digits that follow, so "\xff456"
  // would be read as one number. The byte 0xFF makes the code invalid as UTF-8.
  auto reply = run(client_.requestClaimPairingByCode("12\xff" "456", testing::kDeviceID, testing::kPublicKey, 1));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind, CloudError::Kind::encoding);
  // The error text must not repeat part of the pairing code.
  EXPECT_EQ(reply.error().description.find("12"), std::string::npos);
  // Encoding fails before the HTTP client is called, so no reply had to be queued.
  EXPECT_TRUE(http_.requests().empty());
}

}  // namespace
}  // namespace vesk::host
