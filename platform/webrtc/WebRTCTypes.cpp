/*
 * Hands out process-wide identities, turns enum values into fixed text and decides which pictures
 * a video source accepts. The functions do not depend on one another, and the only state kept is
 * one atomic counter per kind of identity. The name functions return string literals, so callers
 * must not free them, and a value outside the enumerators falls through to a fixed fallback name.
 */
#include "platform/webrtc/WebRTCTypes.h"

#include <atomic>

namespace vesk::platform::webrtc {

PeerConnectionID allocatePeerConnectionID() {
  // Starting at 1 keeps 0 free. fetch_add returns the value before the increment, so the first
  // call gives 1 and the next 2, and concurrent callers cannot receive the same one.
  static std::atomic<PeerConnectionID> next{1};
  return next.fetch_add(1);
}

DataChannelID allocateDataChannelID() {
  // Counted apart from peer connections, so a channel and a connection may both be 1; compare
  // identities only within one kind.
  static std::atomic<DataChannelID> next{1};
  return next.fetch_add(1);
}

const char* webRTCErrorTypeName(WebRTCErrorType type) {
  switch (type) {
    case WebRTCErrorType::unsupportedOperation:
      return "unsupportedOperation";
    case WebRTCErrorType::unsupportedParameter:
      return "unsupportedParameter";
    case WebRTCErrorType::invalidParameter:
      return "invalidParameter";
    case WebRTCErrorType::invalidRange:
      return "invalidRange";
    case WebRTCErrorType::syntaxError:
      return "syntaxError";
    case WebRTCErrorType::invalidState:
      return "invalidState";
    case WebRTCErrorType::invalidModification:
      return "invalidModification";
    case WebRTCErrorType::networkError:
      return "networkError";
    case WebRTCErrorType::resourceExhausted:
      return "resourceExhausted";
    case WebRTCErrorType::internalError:
      return "internalError";
    case WebRTCErrorType::operationErrorWithData:
      return "operationErrorWithData";
  }
  return "internalError";
}

const char* sdpTypeName(SdpType type) {
  switch (type) {
    case SdpType::offer:
      return "offer";
    case SdpType::prAnswer:
      return "pranswer";
    case SdpType::answer:
      return "answer";
    case SdpType::rollback:
      return "rollback";
  }
  return "offer";
}

const char* peerConnectionStateName(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::new_:
      return "new";
    case PeerConnectionState::connecting:
      return "connecting";
    case PeerConnectionState::connected:
      return "connected";
    case PeerConnectionState::disconnected:
      return "disconnected";
    case PeerConnectionState::failed:
      return "failed";
    case PeerConnectionState::closed:
      return "closed";
  }
  return "new";
}

bool isPushableVideoFrame(const VideoFrameView& frame) {
  // Plane 0 is needed by each format, so it is checked once here and the switch looks only at the
  // chroma planes. Strides are not examined.
  if (frame.width <= 0 || frame.height <= 0 || frame.planes[0] == nullptr) return false;
  switch (frame.format) {
    case VideoPixelFormat::bgra:
      return true;
    case VideoPixelFormat::i420:
      return frame.planes[1] != nullptr && frame.planes[2] != nullptr;
    case VideoPixelFormat::nv12:
      // U and V share plane 1, so plane 2 may stay null.
      return frame.planes[1] != nullptr;
  }
  return false;
}

}  // namespace vesk::platform::webrtc
