#pragma once

#include <string_view>

namespace vesk::host {

// Failures of the signaling protocol itself (the socket's and the JSON decoder's failures are
// reported as they are).
enum class SignalingError {
  notConnected,        // no peer connection, session or device identity to make an offer with
  invalidMessage,      // a frame that is not text or names no known "type"; a message that is not
                       // UTF-8; an answer that fails its checks
  missingFingerprint,  // the local SDP of an offer has no DTLS fingerprint
};

inline std::string_view signalingErrorName(SignalingError error) {
  switch (error) {
    case SignalingError::notConnected: return "notConnected";
    case SignalingError::invalidMessage: return "invalidMessage";
    case SignalingError::missingFingerprint: return "missingFingerprint";
  }
  return "unknown";
}

}  // namespace vesk::host
