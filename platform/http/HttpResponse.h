#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::platform::http {

// What came back for a request that reached a server. `status` is none when the reply was
// not an HTTP reply at all; header names are in lower case.
struct HttpResponse {
  std::optional<int> status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view lowerCaseName) const {
    for (const auto& [name, value] : headers) {
      if (name == lowerCaseName) return value;
    }
    return std::nullopt;
  }
};

}  // namespace vesk::platform::http
