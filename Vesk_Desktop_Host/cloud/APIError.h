#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::host {

// The failure of a cloud request whose reply status is outside 200 to 299: the status and the
// service's snake-case error code ("request_failed" when the reply names none). Callers compare
// `code` with the codes they react to, and for some endpoints `status` with 401.
struct APIError {
  static constexpr std::string_view kRequestFailed = "request_failed";

  std::int64_t status = 0;
  std::string code;

  // The error of a reply with `status` and `body`: the code is the body's "error" entry when the
  // whole body is a JSON object whose every value is text, and "request_failed" otherwise (an
  // empty or non-JSON body, another JSON value, any non-text value, no "error").
  static APIError fromReply(std::int64_t status, std::string_view body);

  friend bool operator==(const APIError&, const APIError&) = default;
};

}  // namespace vesk::host
