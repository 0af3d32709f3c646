/*
 * Turns premultiplied cursor words into straight RGBA bytes and packs such pixels into a PNG in
 * memory with libpng. Neither function keeps state, and the encoder expects the byte order the
 * conversion writes.
 */
#include "platform/cursor/CursorImage.h"

#include <png.h>

#include <algorithm>

namespace vesk::platform::cursor {

std::vector<std::uint8_t> rgbaFromPremultipliedARGB(std::span<const unsigned long> pixels) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(pixels.size() * 4);
  for (const unsigned long word : pixels) {
    const auto argb = static_cast<std::uint32_t>(word & 0xFFFFFFFFUL);
    const std::uint32_t alpha = argb >> 24;
    // Undoes the premultiplication, with alpha / 2 added to round to nearest: 64 under alpha 128
    // gives (64 * 255 + 64) / 128 = 128. Alpha 0 returns first, since it would divide by zero.
    const auto straight = [alpha](std::uint32_t premultiplied) -> std::uint8_t {
      if (alpha == 0) return 0;
      return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (premultiplied * 255 + alpha / 2) / alpha));
    };
    rgba.push_back(straight((argb >> 16) & 0xFF));
    rgba.push_back(straight((argb >> 8) & 0xFF));
    rgba.push_back(straight(argb & 0xFF));
    rgba.push_back(static_cast<std::uint8_t>(alpha));
  }
  return rgba;
}

std::optional<std::vector<std::uint8_t>> encodePNG(const CursorImage& image) {
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  // libpng reads as many bytes as the dimensions call for, so a shorter buffer would be read past
  // its end. Widening before the multiplication avoids int overflow.
  if (image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return std::nullopt;
  }
  png_image description{};
  description.version = PNG_IMAGE_VERSION;
  description.width = static_cast<png_uint_32>(image.width);
  description.height = static_cast<png_uint_32>(image.height);
  description.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  if (!png_image_write_to_memory(&description, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) {
    png_image_free(&description);
    return std::nullopt;
  }
  std::vector<std::uint8_t> png(size);
  if (!png_image_write_to_memory(&description, png.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    png_image_free(&description);
    return std::nullopt;
  }
  png.resize(size);
  return png;
}

}  // namespace vesk::platform::cursor
