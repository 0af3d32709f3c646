#pragma once

#include <deque>
#include <vector>

#include "platform/http/HttpClient.h"

namespace vesk::platform::http {

// Stand-in for tests that need replies no real server produces (a reply that is not HTTP, a
// status of 199): answers each request with the next queued result at once and records the
// requests. With nothing queued it fails with `cannotConnectToHost`.
class ScriptedHttpClient final : public HttpClient {
 public:
  void push(HttpResult result) { results_.push_back(std::move(result)); }
  const std::vector<HttpRequest>& requests() const { return requests_; }

  runtime::Task<HttpResult> send(HttpRequest request) override;

 private:
  std::deque<HttpResult> results_;
  std::vector<HttpRequest> requests_;
};

}  // namespace vesk::platform::http
