/*
 * Provides the default streamed exchange on top of `send`: the whole reply is awaited, its body is
 * moved out, and the sink gets that body in a single call. A failed `send` is returned unchanged
 * and the sink is never called.
 */
#include "platform/http/HttpClient.h"

namespace vesk::platform::http {

runtime::Task<HttpResult> HttpClient::stream(HttpRequest request, HttpStreamLimits limits, HttpBodySink sink) {
  HttpResult result = co_await send(std::move(request));
  if (!result.ok()) co_return result;
  HttpResponse response = std::move(*result);
  std::string body = std::move(response.body);
  // A moved-from string has an unspecified value; clearing it guarantees the empty body.
  response.body.clear();
  if (body.size() > limits.maxBodyBytes) {
    // The sink gets what a streaming client would have passed on before it stopped.
    const auto first = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()),
                                                     static_cast<std::size_t>(limits.maxBodyBytes));
    // The sink's answer cannot matter here, since the exchange fails either way.
    if (!first.empty() && sink) (void)sink(first);
    co_return runtime::fail(HttpError{HttpError::Code::bodyTooLarge,
                                      "the body is longer than " + std::to_string(limits.maxBodyBytes) + " bytes"});
  }
  if (!body.empty() && sink &&
      !sink(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()))) {
    co_return runtime::fail(HttpError{HttpError::Code::cancelled, "the receiver stopped the transfer"});
  }
  co_return response;
}

}  // namespace vesk::platform::http
