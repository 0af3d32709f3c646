#pragma once

// Shared by the backend's sources only: this header pulls in the stack's headers and must
// never be included outside platform/webrtc/libwebrtc/.

#include <memory>

#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "api/rtc_error.h"
#include "core/runtime/Executor.h"
#include "platform/webrtc/MediaTrack.h"
#include "platform/webrtc/PeerConnection.h"
#include "platform/webrtc/WebRTCTypes.h"
#include "rtc_base/checks.h"
#include "rtc_base/thread.h"

// The stack is built without its debug checks (each would abort the host), and whether they are on
// changes its class layouts: the backend must see its headers the same way.
static_assert(!RTC_DCHECK_IS_ON, "the WebRTC backend must be compiled with NDEBUG, as the stack is");

namespace vesk::platform::webrtc::backend {

namespace lw = ::webrtc;

class FrameTrace;

// What a factory and everything it made share: the stack's threads and factory. The factory is
// released before the threads stop. Its last owner is always on the main thread (connections,
// channels and tracks are released there), never on a thread of its own.
struct FactoryCore {
  std::unique_ptr<rtc::Thread> network;
  std::unique_ptr<rtc::Thread> worker;
  std::unique_ptr<rtc::Thread> signaling;
  rtc::scoped_refptr<lw::PeerConnectionFactoryInterface> factory;
  runtime::Executor* executor = nullptr;
  std::shared_ptr<FrameTrace> frameTrace;  // null unless the frames are traced

  ~FactoryCore() { factory = nullptr; }
};

WebRTCError toError(const lw::RTCError& error);
lw::RtpCodecCapability toNative(const RtpCodecCapability& codec);
RtpCodecCapability fromNative(const lw::RtpCodecCapability& codec);

// Local tracks made by the factory, unwrapped by the connection.
class NativeTrack {
 public:
  virtual ~NativeTrack() = default;
  virtual rtc::scoped_refptr<lw::MediaStreamTrackInterface> nativeTrack() const = 0;
};

runtime::Result<std::shared_ptr<PeerConnection>, WebRTCError> createPeerConnection(
    std::shared_ptr<FactoryCore> core, const PeerConnectionConfiguration& configuration,
    std::weak_ptr<PeerConnectionObserver> observer);

}  // namespace vesk::platform::webrtc::backend
