// The video source's pictures: every pushed format arrives as the same I420 planes, strides
// honoured, and a buffer goes round again only once nothing holds it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/webrtc/libwebrtc/LibWebRTCPicturePool.h"

namespace vesk::platform::webrtc::backend {
namespace {

// One picture in all three formats the source takes, rows padded beyond the width. Luma and the
// two chroma planes run in different directions, so swapped or misread planes show.
struct Picture {
  int width;
  int height;
  std::vector<std::uint8_t> y, u, v;  // expected planes, packed

  std::vector<std::uint8_t> nv12Y, nv12UV, i420Y, i420U, i420V;
  int strideY, strideUV, strideU;

  Picture(int w, int h, int seed) : width(w), height(h) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    strideY = w + 16;
    strideUV = 2 * cw + 32;
    strideU = cw + 8;
    y.resize(static_cast<std::size_t>(w) * h);
    u.resize(static_cast<std::size_t>(cw) * ch);
    v.resize(u.size());
    nv12Y.assign(static_cast<std::size_t>(strideY) * h, 0xEE);
    i420Y = nv12Y;
    nv12UV.assign(static_cast<std::size_t>(strideUV) * ch, 0xEE);
    i420U.assign(static_cast<std::size_t>(strideU) * ch, 0xEE);
    i420V = i420U;
    for (int row = 0; row < h; ++row) {
      for (int x = 0; x < w; ++x) {
        const auto value = static_cast<std::uint8_t>(16 + (x * 7 + row * 3 + seed) % 220);
        y[static_cast<std::size_t>(row) * w + x] = value;
        nv12Y[static_cast<std::size_t>(row) * strideY + x] = value;
        i420Y[static_cast<std::size_t>(row) * strideY + x] = value;
      }
    }
    for (int row = 0; row < ch; ++row) {
      for (int x = 0; x < cw; ++x) {
        const auto uValue = static_cast<std::uint8_t>(40 + (x * 5 + seed) % 180);
        const auto vValue = static_cast<std::uint8_t>(220 - (row * 9 + seed) % 180);
        u[static_cast<std::size_t>(row) * cw + x] = uValue;
        v[static_cast<std::size_t>(row) * cw + x] = vValue;
        nv12UV[static_cast<std::size_t>(row) * strideUV + 2 * x] = uValue;
        nv12UV[static_cast<std::size_t>(row) * strideUV + 2 * x + 1] = vValue;
        i420U[static_cast<std::size_t>(row) * strideU + x] = uValue;
        i420V[static_cast<std::size_t>(row) * strideU + x] = vValue;
      }
    }
  }

  VideoFrameView nv12() const {
    VideoFrameView view;
    view.format = VideoPixelFormat::nv12;
    view.width = width;
    view.height = height;
    view.planes[0] = nv12Y.data();
    view.planes[1] = nv12UV.data();
    view.strides[0] = strideY;
    view.strides[1] = strideUV;
    return view;
  }
  VideoFrameView i420() const {
    VideoFrameView view;
    view.format = VideoPixelFormat::i420;
    view.width = width;
    view.height = height;
    view.planes[0] = i420Y.data();
    view.planes[1] = i420U.data();
    view.planes[2] = i420V.data();
    view.strides[0] = strideY;
    view.strides[1] = view.strides[2] = strideU;
    return view;
  }
};

std::vector<std::uint8_t> packed(const std::uint8_t* data, int stride, int width, int height) {
  std::vector<std::uint8_t> out;
  for (int row = 0; row < height; ++row) out.insert(out.end(), data + row * stride, data + row * stride + width);
  return out;
}

// Empty when `buffer` holds `picture`, else which plane differs.
std::string mismatch(const ::webrtc::I420Buffer& buffer, const Picture& picture) {
  if (buffer.width() != picture.width || buffer.height() != picture.height) return "size";
  const int cw = buffer.ChromaWidth(), ch = buffer.ChromaHeight();
  if (packed(buffer.DataY(), buffer.StrideY(), picture.width, picture.height) != picture.y) return "Y";
  if (packed(buffer.DataU(), buffer.StrideU(), cw, ch) != picture.u) return "U";
  if (packed(buffer.DataV(), buffer.StrideV(), cw, ch) != picture.v) return "V";
  return {};
}

TEST(PicturePoolTest, VerifyThatEachPushableFormatArrivesAsItsI420Planes) {
  struct Case {
    const char* name;
    int width, height;
    bool nv12;
  };
  for (const Case& c : {Case{"nv12 even", 64, 36, true}, Case{"nv12 odd", 33, 17, true}, Case{"i420 even", 64, 36, false},
                        Case{"i420 odd", 33, 17, false}}) {
    SCOPED_TRACE(c.name);
    const Picture picture(c.width, c.height, 11);
    I420PicturePool pool(4);
    const auto buffer = pool.copy(c.nv12 ? picture.nv12() : picture.i420());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(mismatch(*buffer, picture), "");
  }

  // BGRA: flat colours with known video-range values (white 235, black 16, chroma neutral).
  for (const auto& [bgra, expectedY] : {std::pair<std::uint32_t, int>{0xFFFFFFFFu, 235}, {0xFF000000u, 16}}) {
    const int w = 8, h = 4, stride = w * 4 + 12;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * h, 0x55);
    for (int row = 0; row < h; ++row) {
      for (int x = 0; x < w; ++x) std::memcpy(&pixels[static_cast<std::size_t>(row) * stride + 4 * x], &bgra, 4);
    }
    VideoFrameView view;
    view.format = VideoPixelFormat::bgra;
    view.width = w;
    view.height = h;
    view.planes[0] = pixels.data();
    view.strides[0] = stride;
    I420PicturePool pool(4);
    const auto buffer = pool.copy(view);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(packed(buffer->DataY(), buffer->StrideY(), w, h), std::vector<std::uint8_t>(w * h, expectedY));
    EXPECT_EQ(packed(buffer->DataU(), buffer->StrideU(), w / 2, h / 2), std::vector<std::uint8_t>(w * h / 4, 128));
    EXPECT_EQ(packed(buffer->DataV(), buffer->StrideV(), w / 2, h / 2), std::vector<std::uint8_t>(w * h / 4, 128));
  }

  I420PicturePool pool(4);
  VideoFrameView missingChroma = Picture(8, 8, 0).nv12();
  missingChroma.planes[1] = nullptr;
  EXPECT_FALSE(pool.copy(missingChroma));
}

// The encoder, the kept last picture and queued frames hold their buffers while newer pictures
// are pushed: more of them than the pool has buffers, so the pool runs dry and must still give
// every picture a buffer of its own.
TEST(PicturePoolTest, VerifyThatAHeldPictureIsNeverOverwrittenByLaterOnes) {
  constexpr std::size_t kLimit = 3;
  I420PicturePool pool(kLimit);
  std::vector<Picture> pictures;
  for (int i = 0; i < 7; ++i) pictures.emplace_back(48, 32, 13 * i);
  std::vector<rtc::scoped_refptr<::webrtc::I420Buffer>> held;
  std::set<const std::uint8_t*> memory;
  for (const Picture& picture : pictures) {
    held.push_back(pool.copy(picture.nv12()));
    ASSERT_TRUE(held.back());
    memory.insert(held.back()->DataY());
  }
  EXPECT_EQ(memory.size(), pictures.size()) << "two held pictures share memory";
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(mismatch(*held[i], pictures[i]), "") << "picture " << i;

  // Let go of every other one, push as many new pictures: the survivors stay as they were.
  for (std::size_t i = 0; i < held.size(); i += 2) held[i] = nullptr;
  std::vector<Picture> later;
  for (int i = 0; i < 4; ++i) later.emplace_back(48, 32, 101 + 7 * i);
  std::vector<rtc::scoped_refptr<::webrtc::I420Buffer>> newer;
  for (const Picture& picture : later) newer.push_back(pool.copy(picture.nv12()));
  for (std::size_t i = 1; i < held.size(); i += 2) EXPECT_EQ(mismatch(*held[i], pictures[i]), "") << "picture " << i;
  for (std::size_t i = 0; i < newer.size(); ++i) EXPECT_EQ(mismatch(*newer[i], later[i]), "") << "later " << i;
}

// What the pool is for: a steady stream where each picture is let go before the next few does
// not allocate; a new size gets buffers of that size.
TEST(PicturePoolTest, VerifyThatBuffersLetGoOfGoRoundAndFollowASizeChange) {
  I420PicturePool pool(4);
  const Picture a(64, 36, 1), b(64, 36, 2), small(32, 18, 3);
  std::set<const std::uint8_t*> memory;
  rtc::scoped_refptr<::webrtc::I420Buffer> last;
  for (int i = 0; i < 50; ++i) {
    // As the source does: the previous picture is kept until the next replaces it.
    auto next = pool.copy(i % 2 ? a.nv12() : b.nv12());
    ASSERT_TRUE(next);
    memory.insert(next->DataY());
    last = next;
  }
  EXPECT_LE(memory.size(), 2u);
  EXPECT_EQ(mismatch(*last, a), "");

  last = pool.copy(small.nv12());
  ASSERT_TRUE(last);
  EXPECT_EQ(mismatch(*last, small), "");
}

}  // namespace
}  // namespace vesk::platform::webrtc::backend
