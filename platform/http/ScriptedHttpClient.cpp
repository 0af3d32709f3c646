#include "platform/http/ScriptedHttpClient.h"

namespace vesk::platform::http {

runtime::Task<HttpResult> ScriptedHttpClient::send(HttpRequest request) {
  requests_.push_back(std::move(request));
  if (results_.empty()) co_return runtime::fail(HttpError{HttpError::Code::cannotConnectToHost, "nothing scripted"});
  HttpResult result = std::move(results_.front());
  results_.pop_front();
  co_return result;
}

}  // namespace vesk::platform::http
