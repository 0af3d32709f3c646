/*
 * Reads the encoder evidence of a statistics sample and converts routes to text and back. The
 * encoder answer goes from an explicit flag to a search in the implementation name, and is absent
 * when neither is known. The two route functions share their spellings, so a route survives the
 * round trip.
 */
#include "platform/webrtc/WebRTCSessionStats.h"

#include <algorithm>
#include <cctype>

namespace vesk::platform::webrtc {

std::optional<bool> WebRTCSessionStats::hardwareEncoderInUse() const {
  // A known false is returned too; the name is consulted only when the flag is absent.
  if (powerEfficientEncoder) return *powerEfficientEncoder;
  if (!encoderImplementation) return std::nullopt;
  std::string lower = *encoderImplementation;
  // Lowercasing makes the search ignore case, so "VideoToolbox" matches. The lambda takes unsigned
  // char because std::tolower is undefined for negative values other than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("videotoolbox") != std::string::npos || lower.find("hardware") != std::string::npos;
}

const char* rawValue(WebRTCSessionStats::Route route) {
  switch (route) {
    case WebRTCSessionStats::Route::p2p:
      return "p2p";
    case WebRTCSessionStats::Route::turn:
      return "turn";
    case WebRTCSessionStats::Route::unknown:
      return "unknown";
  }
  return "unknown";
}

// Case-sensitive: "P2P" gives nullopt, which stays distinct from the valid route unknown.
std::optional<WebRTCSessionStats::Route> routeFromRawValue(std::string_view raw) {
  if (raw == "p2p") return WebRTCSessionStats::Route::p2p;
  if (raw == "turn") return WebRTCSessionStats::Route::turn;
  if (raw == "unknown") return WebRTCSessionStats::Route::unknown;
  return std::nullopt;
}

}  // namespace vesk::platform::webrtc
