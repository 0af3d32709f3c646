/*
 * Turns a borrowed picture view into an I420 buffer that can outlive it. The copy checks the view
 * first, then asks the pool for a buffer under the lock, and converts the pixels after the lock is
 * released, so threads wait for each other only while a buffer is chosen.
 */
#include "platform/webrtc/libwebrtc/LibWebRTCPicturePool.h"

#include "libyuv/convert.h"

namespace vesk::platform::webrtc::backend {

void writeAsI420(const VideoFrameView& view, ::webrtc::I420Buffer& out) {
  const int w = view.width;
  const int h = view.height;
  switch (view.format) {
    case VideoPixelFormat::nv12:
      libyuv::NV12ToI420(view.planes[0], view.strides[0], view.planes[1], view.strides[1], out.MutableDataY(),
                         out.StrideY(), out.MutableDataU(), out.StrideU(), out.MutableDataV(), out.StrideV(), w, h);
      return;
    case VideoPixelFormat::bgra:
      // BGRA bytes in memory are libyuv's "ARGB" on little-endian machines.
      libyuv::ARGBToI420(view.planes[0], view.strides[0], out.MutableDataY(), out.StrideY(), out.MutableDataU(),
                         out.StrideU(), out.MutableDataV(), out.StrideV(), w, h);
      return;
    case VideoPixelFormat::i420:
      libyuv::I420Copy(view.planes[0], view.strides[0], view.planes[1], view.strides[1], view.planes[2],
                       view.strides[2], out.MutableDataY(), out.StrideY(), out.MutableDataU(), out.StrideU(),
                       out.MutableDataV(), out.StrideV(), w, h);
      return;
  }
}

// The first argument tells the pool not to zero new buffers: the conversion overwrites the picture
// anyway, and until then the contents are undefined.
I420PicturePool::I420PicturePool(std::size_t limit) : pool_(false, limit) {}

rtc::scoped_refptr<::webrtc::I420Buffer> I420PicturePool::copy(const VideoFrameView& view) {
  if (!isPushableVideoFrame(view)) return nullptr;
  rtc::scoped_refptr<::webrtc::I420Buffer> buffer;
  {
    // The reference taken here is enough to stop the pool handing the same buffer to another
    // thread, so the slow pixel work below needs no lock.
    std::lock_guard lock(mutex_);
    buffer = pool_.CreateI420Buffer(view.width, view.height);
  }
  if (!buffer) buffer = ::webrtc::I420Buffer::Create(view.width, view.height);
  writeAsI420(view, *buffer);
  return buffer;
}

}  // namespace vesk::platform::webrtc::backend
