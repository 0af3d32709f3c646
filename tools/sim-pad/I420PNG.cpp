/*
 * Converts one planar YUV picture to RGB pixel by pixel in double arithmetic, then has Qt encode
 * the result; the plane sizes are checked before any sample is read.
 */
#include "tools/sim-pad/I420PNG.h"

#include <QImage>

#include <algorithm>

namespace vesk::simpad {

bool writeI420AsPNG(const platform::webrtc::I420Picture& picture, const QString& path) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  const auto lumaSize = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  const auto chromaSize =
      static_cast<std::size_t>(picture.chromaWidth()) * static_cast<std::size_t>(picture.chromaHeight());
  if (picture.y.size() < lumaSize || picture.u.size() < chromaSize || picture.v.size() < chromaSize) return false;

  QImage image(picture.width, picture.height, QImage::Format_RGB32);
  // Clamping comes before rounding, so the result stays within 0..255: 300.0 becomes 255.0, then
  // 255.5, which truncates to 255.
  auto clamp = [](double v) { return static_cast<int>(std::clamp(v, 0.0, 255.0) + 0.5); };
  for (int y = 0; y < picture.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < picture.width; ++x) {
      const double l = 1.164 * (picture.y[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                                          static_cast<std::size_t>(x)] - 16.0);
      // One chroma sample serves a 2x2 block of pixels, so (2,0) and (3,1) both read index 1. Rows
      // are taken as tightly packed, with no stride.
      const std::size_t c = static_cast<std::size_t>(y / 2) * static_cast<std::size_t>(picture.chromaWidth()) +
                            static_cast<std::size_t>(x / 2);
      const double u = picture.u[c] - 128.0;
      const double v = picture.v[c] - 128.0;
      line[x] = qRgb(clamp(l + 1.596 * v), clamp(l - 0.392 * u - 0.813 * v), clamp(l + 2.017 * u));
    }
  }
  return image.save(path, "PNG");
}

}  // namespace vesk::simpad
