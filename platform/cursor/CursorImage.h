#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk::platform::cursor {

// A cursor as the display shows it: straight (not premultiplied) RGBA pixels, row by row, with
// its hot spot in pixels. One pixel is one point on this desktop.
struct CursorImage {
  int width = 0;
  int height = 0;
  int hotspotX = 0;
  int hotspotY = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

  friend bool operator==(const CursorImage&, const CursorImage&) = default;
};

// Straight RGBA from premultiplied ARGB words (alpha in bits 24...31, as XFixes hands them out
// in `unsigned long`s whose upper half is unused). A colour above its alpha, which premultiplied
// data cannot hold, is clamped.
std::vector<std::uint8_t> rgbaFromPremultipliedARGB(std::span<const unsigned long> pixels);

// The image as one PNG; none when it is empty, its pixel buffer does not match its size or the
// encoder fails.
std::optional<std::vector<std::uint8_t>> encodePNG(const CursorImage& image);

}  // namespace vesk::platform::cursor
