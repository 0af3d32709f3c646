#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::stamp {

enum class FramePixelFormat { i420, nv12, bgra };

// A borrowed frame. Only the first plane is read: the luma plane of an I420 or NV12 frame (any
// range), or the pixels of a BGRA frame (blue first in memory, alpha ignored). `stride` is the
// plane's row length in bytes. The pixels must outlive the call that reads them.
struct FrameStampImage {
  FramePixelFormat format = FramePixelFormat::i420;
  int width = 0;
  int height = 0;
  const std::uint8_t* plane = nullptr;
  int stride = 0;
};

// Where a stamp was found, in frame pixels, and what it said.
struct FrameStampReading {
  std::uint16_t counter = 0;
  double left = 0;  // left edge of the first cell
  double top = 0;   // top edge of the row
  double cellWidth = 0;
  double cellHeight = 0;
};

// Finds and decodes the frame stamp (see FrameStampCode) anywhere in a frame, at any scale that
// leaves a cell at least kMinimumCellPixels wide, through the blur and noise of a video codec.
// A read is accepted only when the upper and the lower half of the row decode to the same
// counter with valid guards and check bits, every cell is clearly black or white, so a torn
// frame (two stamps half each) or a stamp scaled or blurred beyond reading gives nothing rather
// than a wrong counter. Remembers the row where it last found the stamp and looks there first
// (a few microseconds); a search of the whole frame costs about a millisecond at 1280×720.
// Not thread-safe: one reader per decoding thread.
class FrameStampReader {
 public:
  static constexpr double kMinimumCellPixels = 4.0;

  std::optional<FrameStampReading> read(const FrameStampImage& image);

 private:
  struct Luma {
    const std::uint8_t* pixels;
    int width;
    int height;
    int stride;
    int at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * stride + x]; }
  };

  std::optional<FrameStampReading> scanRow(const Luma& luma, int y) const;
  std::optional<FrameStampReading> decodeAt(const Luma& luma, double left, double cellWidth, int y) const;

  std::optional<int> hintRow_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace vesk::stamp
