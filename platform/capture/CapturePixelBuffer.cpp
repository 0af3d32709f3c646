#include "platform/capture/CapturePixelBuffer.h"

#include <algorithm>
#include <cstring>

namespace vesk::platform::capture {
namespace {

int padded(int bytes) { return (bytes + 63) / 64 * 64; }

}  // namespace

CapturePixelBuffer::CapturePixelBuffer(int width, int height)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      lumaStride_(padded(width_)),
      chromaStride_(padded(((width_ + 1) / 2) * 2)),
      chromaOffset_(static_cast<std::size_t>(lumaStride_) * static_cast<std::size_t>(height_)),
      bytes_(chromaOffset_ + static_cast<std::size_t>(chromaStride_) * static_cast<std::size_t>((height_ + 1) / 2)) {
  fillBlack();
}

void CapturePixelBuffer::fillBlack() {
  std::memset(bytes_.data(), 16, chromaOffset_);
  std::memset(bytes_.data() + chromaOffset_, 128, bytes_.size() - chromaOffset_);
}

CaptureBufferPool::CaptureBufferPool(int width, int height, std::size_t count) : width_(width), height_(height) {
  buffers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) buffers_.push_back(std::make_shared<CapturePixelBuffer>(width, height));
}

std::shared_ptr<CapturePixelBuffer> CaptureBufferPool::acquire() {
  // Round robin, so that a buffer just released is the last to be written again: a consumer
  // that reads a frame a little after letting it go never sees it change.
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    const std::size_t at = (next_ + i) % buffers_.size();
    if (buffers_[at].use_count() == 1) {
      next_ = (at + 1) % buffers_.size();
      return buffers_[at];
    }
  }
  return nullptr;
}

int CaptureBufferPool::indexOf(const CapturePixelBuffer* buffer) const {
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    if (buffers_[i].get() == buffer) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace vesk::platform::capture
