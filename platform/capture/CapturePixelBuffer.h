#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk::platform::capture {

// One NV12 picture (8-bit luma plane, then interleaved Cb/Cr at half resolution), BT.709 matrix,
// video range. Rows are padded to 64 bytes. Handed between threads as a shared_ptr to const;
// only its producer writes it, and only while nobody else holds it.
class CapturePixelBuffer {
 public:
  CapturePixelBuffer(int width, int height);
  CapturePixelBuffer(const CapturePixelBuffer&) = delete;
  CapturePixelBuffer& operator=(const CapturePixelBuffer&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  int lumaStride() const { return lumaStride_; }
  int chromaStride() const { return chromaStride_; }
  int chromaWidth() const { return (width_ + 1) / 2; }
  int chromaHeight() const { return (height_ + 1) / 2; }

  const std::uint8_t* luma() const { return bytes_.data(); }
  const std::uint8_t* chroma() const { return bytes_.data() + chromaOffset_; }
  std::uint8_t* mutableLuma() { return bytes_.data(); }
  std::uint8_t* mutableChroma() { return bytes_.data() + chromaOffset_; }

  // Video-range black everywhere.
  void fillBlack();

 private:
  int width_;
  int height_;
  int lumaStride_;
  int chromaStride_;
  std::size_t chromaOffset_;
  std::vector<std::uint8_t> bytes_;
};

// A fixed set of pixel buffers made once, so that capturing allocates no pixels per frame. A
// buffer is free again once only the pool holds it. Used by one producer thread.
class CaptureBufferPool {
 public:
  CaptureBufferPool(int width, int height, std::size_t count);

  // A buffer nobody but the pool holds, or null when the consumer still holds all of them.
  std::shared_ptr<CapturePixelBuffer> acquire();
  // The index of `buffer` in the pool, or -1.
  int indexOf(const CapturePixelBuffer* buffer) const;
  // Buffer `index` (less than size()), to read from while the consumer may hold it too.
  const CapturePixelBuffer& at(std::size_t index) const { return *buffers_[index]; }
  std::size_t size() const { return buffers_.size(); }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_;
  int height_;
  std::vector<std::shared_ptr<CapturePixelBuffer>> buffers_;
  std::size_t next_ = 0;
};

}  // namespace vesk::platform::capture
