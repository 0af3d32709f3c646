#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/PropertyValue.h"
#include "core/session/common/URLComponents.h"

namespace vesk::host {

// The base of every REST and WebSocket path of the cloud service. A base may carry a path of its
// own, which stays in front of every request path.
class APIBaseURL {
 public:
  // The service's built-in production base: https, the product's API host, no path, no port.
  static constexpr std::string_view kProductionText = "https://api.vesk.app";

  // An absolute URL (it has a scheme); none for anything else.
  static std::optional<APIBaseURL> parse(std::string_view text);
  static APIBaseURL production();

  const std::string& text() const { return text_; }
  const std::optional<std::string>& scheme() const { return components_.scheme; }
  const std::optional<std::string>& host() const { return components_.host; }

  // The URL of `path` under this base: the base's path, then the segments of `path` with every
  // character a path segment may not hold percent-encoded (so a path never adds a query or a
  // fragment), ending in "/" exactly when `path` does.
  std::string join(std::string_view path) const;
  // `join(path)` with "https" turned into "wss" and any other scheme into "ws". None when the
  // result cannot be formed.
  std::optional<std::string> webSocketURL(std::string_view path) const;

  friend bool operator==(const APIBaseURL& a, const APIBaseURL& b) { return a.text_ == b.text_; }

 private:
  APIBaseURL(session::URLComponents components, std::string text)
      : components_(std::move(components)), text_(std::move(text)) {}

  session::URLComponents components_;
  std::string text_;
};

// The base URL from the application's "VeskAPIBaseURL" setting `value`: used when it is text
// that parses as a URL whose scheme is exactly "https", or exactly "http" with the host exactly
// "localhost"; the production base in every other case (absent, not text, not a URL, another
// scheme or host). Nothing is reported.
APIBaseURL resolveAPIBaseURL(const std::optional<runtime::PropertyValue>& value);

// The same, with the value this build was configured with (the CMake cache entry
// VESK_API_BASE_URL; absent when empty).
APIBaseURL resolveAPIBaseURL();

}  // namespace vesk::host
