/*
 * Turns the stack's connection callbacks into events for the connection's observer. Each callback
 * takes what it needs out of the native arguments on the calling thread, then hands a closure to
 * the executor, where the observer is called if it still exists. Remote video takes a second path:
 * OnTrack adds this object as a sink to each incoming video track, OnFrame builds a frame
 * description for the separately set video observer, and detachSinks undoes the additions. The
 * video observer, its options and the track list are shared between threads under mutex_.
 */
#include "platform/webrtc/libwebrtc/LibWebRTCConnectionEvents.h"

#include "api/video/video_frame_buffer.h"
#include "libyuv/planar_functions.h"
#include "rtc_base/time_utils.h"
#include "platform/webrtc/ReceivedFrameTiming.h"
#include "platform/webrtc/libwebrtc/LibWebRTCConversions.h"
#include "platform/webrtc/libwebrtc/LibWebRTCDataChannel.h"

namespace vesk::platform::webrtc::backend {
namespace {

// The decoded picture as packed I420 planes. Decoders hand out I420 already (then ToI420 is
// the buffer itself); other buffers are converted by the stack. Null when the buffer cannot be
// read as I420.
std::shared_ptr<const I420Picture> copyPixels(const lw::VideoFrame& frame) {
  rtc::scoped_refptr<lw::VideoFrameBuffer> buffer = frame.video_frame_buffer();
  if (!buffer) return nullptr;
  rtc::scoped_refptr<lw::I420BufferInterface> i420 = buffer->ToI420();
  if (!i420 || i420->width() <= 0 || i420->height() <= 0) return nullptr;
  auto picture = std::make_shared<I420Picture>();
  picture->width = i420->width();
  picture->height = i420->height();
  const int chromaWidth = picture->chromaWidth();
  const int chromaHeight = picture->chromaHeight();
  // Widening before multiplying keeps the product from overflowing an int. A 640x480 picture gets
  // 307200 luma bytes.
  picture->y.resize(static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height));
  picture->u.resize(static_cast<std::size_t>(chromaWidth) * static_cast<std::size_t>(chromaHeight));
  picture->v.resize(picture->u.size());
  // Source rows may be padded: each copy reads with the buffer's stride and writes with the
  // plane's width as its stride, which closes the gaps. With a stride of 704 and a width of 640,
  // 64 bytes are skipped per row.
  libyuv::CopyPlane(i420->DataY(), i420->StrideY(), picture->y.data(), picture->width, picture->width,
                    picture->height);
  libyuv::CopyPlane(i420->DataU(), i420->StrideU(), picture->u.data(), chromaWidth, chromaWidth, chromaHeight);
  libyuv::CopyPlane(i420->DataV(), i420->StrideV(), picture->v.data(), chromaWidth, chromaWidth, chromaHeight);
  return picture;
}


}  // namespace

// Observer and options change under one lock, so OnFrame reads a matching pair. Frames already
// posted keep the observer they were posted with.
void ConnectionEvents::setVideoObserver(std::weak_ptr<RemoteVideoObserver> observer, RemoteVideoObserverOptions options) {
  std::lock_guard lock(mutex_);
  videoObserver_ = std::move(observer);
  videoOptions_ = options;
}

void ConnectionEvents::detachSinks() {
  std::vector<rtc::scoped_refptr<lw::VideoTrackInterface>> tracks;
  {
    std::lock_guard lock(mutex_);
    tracks.swap(remoteVideo_);
  }
  // RemoveSink runs after the lock is let go: OnFrame takes mutex_ as well, so a removal that
  // waits for a frame in progress would deadlock if mutex_ were held. The swap emptied the list,
  // so a repeated call finds nothing to remove.
  for (auto& track : tracks) track->RemoveSink(this);
}

void ConnectionEvents::OnSignalingChange(lw::PeerConnectionInterface::SignalingState state) {
  post([state = fromNative(state)](webrtc::PeerConnectionObserver& o, PeerConnectionID id) {
    o.onSignalingChange(id, state);
  });
}

void ConnectionEvents::OnDataChannel(rtc::scoped_refptr<lw::DataChannelInterface> channel) {
  // The adapter is shared with the closure, which keeps the channel alive until the observer has
  // had the chance to take it.
  std::shared_ptr<DataChannel> adapter = makeDataChannel(core_, channel);
  post([adapter](webrtc::PeerConnectionObserver& o, PeerConnectionID id) { o.onDataChannel(id, adapter); });
}

void ConnectionEvents::OnNegotiationNeededEvent(uint32_t) {
  post([](webrtc::PeerConnectionObserver& o, PeerConnectionID id) { o.onRenegotiationNeeded(id); });
}

void ConnectionEvents::OnStandardizedIceConnectionChange(lw::PeerConnectionInterface::IceConnectionState state) {
  post([state = fromNative(state)](webrtc::PeerConnectionObserver& o, PeerConnectionID id) {
    o.onIceConnectionChange(id, state);
  });
}

void ConnectionEvents::OnConnectionChange(lw::PeerConnectionInterface::PeerConnectionState state) {
  post([state = fromNative(state)](webrtc::PeerConnectionObserver& o, PeerConnectionID id) {
    o.onConnectionChange(id, state);
  });
}

void ConnectionEvents::OnIceGatheringChange(lw::PeerConnectionInterface::IceGatheringState state) {
  post([state = fromNative(state)](webrtc::PeerConnectionObserver& o, PeerConnectionID id) {
    o.onIceGatheringChange(id, state);
  });
}

void ConnectionEvents::OnIceCandidate(const lw::IceCandidateInterface* candidate) {
  IceCandidate copy;
  copy.sdpMid = candidate->sdp_mid().empty() ? std::nullopt : std::optional<std::string>(candidate->sdp_mid());
  copy.sdpMLineIndex = candidate->sdp_mline_index();
  candidate->ToString(&copy.candidate);
  post([copy = std::move(copy)](webrtc::PeerConnectionObserver& o, PeerConnectionID id) {
    o.onIceCandidate(id, copy);
  });
}

void ConnectionEvents::OnIceCandidatesRemoved(const std::vector<cricket::Candidate>& candidates) {
  post([count = candidates.size()](webrtc::PeerConnectionObserver& o, PeerConnectionID id) {
    o.onIceCandidatesRemoved(id, count);
  });
}

void ConnectionEvents::OnTrack(rtc::scoped_refptr<lw::RtpTransceiverInterface> transceiver) {
  auto track = transceiver->receiver()->track();
  if (!track) return;
  RemoteTrackInfo info;
  info.trackID = track->id();
  info.mid = opt(transceiver->mid());
  if (track->kind() == lw::MediaStreamTrackInterface::kVideoKind) {
    info.kind = MediaKind::video;
    // The kind check above is what makes this downcast valid. The reference kept in remoteVideo_
    // lets detachSinks reach the track later.
    rtc::scoped_refptr<lw::VideoTrackInterface> video(static_cast<lw::VideoTrackInterface*>(track.get()));
    {
      std::lock_guard lock(mutex_);
      remoteVideo_.push_back(video);
    }
    video->AddOrUpdateSink(this, rtc::VideoSinkWants());
  } else {
    info.kind = MediaKind::audio;
  }
  post([info = std::move(info)](webrtc::PeerConnectionObserver& o, PeerConnectionID id) { o.onTrack(id, info); });
}

void ConnectionEvents::OnFrame(const lw::VideoFrame& frame) {
  std::weak_ptr<RemoteVideoObserver> observer;
  RemoteVideoObserverOptions options;
  {
    std::lock_guard lock(mutex_);
    observer = videoObserver_;
    options = videoOptions_;
  }
  if (observer.expired()) return;
  // Taken before the pixel copy, so the time spent copying is not counted as decoding.
  const std::int64_t decodedMicros = rtc::TimeMicros();  // the stack's clock, CLOCK_MONOTONIC
  ReceivedVideoFrame info;
  info.width = frame.width();
  info.height = frame.height();
  info.timestampMicros = frame.timestamp_us();
  // A failed copy leaves pixels null; the frame still goes out with its size and time.
  if (options.withPixels) info.pixels = copyPixels(frame);
  // Only an observer that asks for the timing gets it.
  std::optional<ReceivedFrameTiming> timing;
  if (auto target = observer.lock(); target && dynamic_cast<ReceivedFrameTimingObserver*>(target.get()) != nullptr) {
    timing.emplace();
    timing->decodedMicros = decodedMicros;
    timing->rtpTimestamp = frame.timestamp();
    for (const lw::RtpPacketInfo& packet : frame.packet_infos()) {
      // Arrivals are stamped on the same clock.
      const std::int64_t arrived = packet.receive_time().us();
      // Keeps the earliest arrival whatever the order of the packets: 500, 480, 510 gives 480.
      // Without packet infos the field stays unset.
      if (!timing->firstPacketReceivedMicros || arrived < *timing->firstPacketReceivedMicros) {
        timing->firstPacketReceivedMicros = arrived;
      }
    }
  }
  // Only the weak pointer travels, so a queued frame does not keep the observer alive and is
  // dropped if the observer has gone by then. The timing is delivered before the frame it belongs
  // to.
  core_->executor->post([observer = std::move(observer), id = id_, info = std::move(info), timing] {
    auto target = observer.lock();
    if (!target) return;
    if (timing) {
      if (auto* timed = dynamic_cast<ReceivedFrameTimingObserver*>(target.get())) timed->onFrameTiming(id, *timing);
    }
    target->onFrame(id, info);
  });
}

}  // namespace vesk::platform::webrtc::backend
