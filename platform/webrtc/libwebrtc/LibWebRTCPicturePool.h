#pragma once

#include <cstddef>
#include <mutex>

#include "api/video/i420_buffer.h"
#include "common_video/include/video_frame_buffer_pool.h"
#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::platform::webrtc::backend {

// Writes a pushable picture into `out`, which has its size, as I420 in one pass: NV12 is split,
// BGRA converted, I420 copied. The stack's H.264 encoder reads I420, so this is the only pass a
// captured picture needs before it.
void writeAsI420(const VideoFrameView& view, ::webrtc::I420Buffer& out);

// The video source's pictures, taken from a few buffers that go round instead of a fresh
// allocation (and its page faults) for every frame. A buffer is handed out again only once no one
// holds it: the encoder, the kept last picture and any frame still queued keep theirs untouched.
// When `limit` buffers are all held, a picture gets a buffer of its own, so none is lost.
// Any thread.
class I420PicturePool {
 public:
  explicit I420PicturePool(std::size_t limit);

  // The view's pixels in I420 in a buffer no one else holds; null when the view is not pushable.
  rtc::scoped_refptr<::webrtc::I420Buffer> copy(const VideoFrameView& view);

 private:
  std::mutex mutex_;  // the stack's pool is for one thread at a time
  ::webrtc::VideoFrameBufferPool pool_;
};

}  // namespace vesk::platform::webrtc::backend
