#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::platform::http {

// One HTTP request as a value. Header names are kept in lower case, which is how the host
// writes every header it sets; setting a header again replaces it. `url` is an absolute,
// already percent-encoded http or https URL. The request may carry secrets (bearer tokens,
// refresh tokens in the body): never log its headers or body.
//
// `timeout` bounds the whole exchange, from the call to the last byte of the reply, however the
// server paces its bytes. `maximumBodyBytes` bounds the reply's body: reading stops at the first
// byte past it and the request fails with `dataLengthExceedsMaximum`.
struct HttpRequest {
  static constexpr std::size_t kDefaultMaximumBodyBytes = 1024 * 1024;

  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // none: no body at all (not even an empty one)
  std::chrono::milliseconds timeout{15000};
  std::size_t maximumBodyBytes = kDefaultMaximumBodyBytes;

  static std::string lowerCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
  }

  void setHeader(std::string_view name, std::string value) {
    const std::string key = lowerCase(name);
    for (auto& [existing, existingValue] : headers) {
      if (existing == key) {
        existingValue = std::move(value);
        return;
      }
    }
    headers.emplace_back(key, std::move(value));
  }
  std::optional<std::string> header(std::string_view name) const {
    const std::string key = lowerCase(name);
    for (const auto& [existing, value] : headers) {
      if (existing == key) return value;
    }
    return std::nullopt;
  }
};

}  // namespace vesk::platform::http
