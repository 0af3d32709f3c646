#pragma once

#include <cstdint>
#include <string>

namespace vesk::host {

// Why a capture stream stopped on its own or did not start: the facility's (or the bridge's)
// error domain and code. Equal when both are. Header-only, so the session can name it without
// linking the capture.
struct ScreenCaptureFailure {
  std::string domain;
  std::int64_t code = 0;

  friend bool operator==(const ScreenCaptureFailure&, const ScreenCaptureFailure&) = default;
};

}  // namespace vesk::host
