#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tools/stamp-painter/FrameStampCode.h"

namespace vesk::stamp::synthetic {

// A grey picture (full-range 0..255 levels as doubles) to draw stamps into and then degrade the
// way capture and a video codec would.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<double> levels;

  Picture(int w, int h, double fill) : width(w), height(h), levels(static_cast<std::size_t>(w) * h, fill) {}
  double& at(int x, int y) { return levels[static_cast<std::size_t>(y) * width + x]; }
  double at(int x, int y) const { return levels[static_cast<std::size_t>(y) * width + x]; }

  void fill(int x0, int y0, int w, int h, double level) {
    for (int y = std::max(y0, 0); y < std::min(y0 + h, height); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x0 + w, width); ++x) at(x, y) = level;
    }
  }

  // The stamp as the painter draws it: a white quiet zone one cell wide around the cells.
  void drawStamp(std::uint16_t counter, int left, int top, int cell) {
    fill(left - cell, top - cell, (kFrameStampCells + 2) * cell, 3 * cell, 255);
    const FrameStampCells cells = FrameStampCode::encode(counter);
    for (int i = 0; i < kFrameStampCells; ++i) fill(left + i * cell, top, cell, cell, cells[i] ? 0 : 255);
  }

  // Busy content: stripes and checks that contain black/white runs of many widths.
  void clutter(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> size(2, 40);
    for (int y = 0; y < height; y += size(random)) {
      int x = 0;
      while (x < width) {
        const int w = size(random);
        fill(x, y, w, 3, (random() & 1) ? 0 : 255);
        x += w;
      }
    }
  }

  // Area-weighted resampling to `w` × `h`, as a scale-to-fit does.
  Picture scaled(int w, int h) const {
    Picture out(w, h, 0);
    const double sx = static_cast<double>(width) / w;
    const double sy = static_cast<double>(height) / h;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
        double sum = 0, area = 0;
        for (int v = static_cast<int>(y0); v < std::min(static_cast<int>(std::ceil(y1)), height); ++v) {
          const double wy = std::min<double>(v + 1, y1) - std::max<double>(v, y0);
          for (int u = static_cast<int>(x0); u < std::min(static_cast<int>(std::ceil(x1)), width); ++u) {
            const double wx = std::min<double>(u + 1, x1) - std::max<double>(u, x0);
            sum += at(u, v) * wx * wy;
            area += wx * wy;
          }
        }
        out.at(x, y) = sum / area;
      }
    }
    return out;
  }

  // Separable box blur of the given radius, applied twice (close to a Gaussian).
  void blur(int radius) {
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<double> copy = levels;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          double sum = 0;
          int n = 0;
          for (int d = -radius; d <= radius; ++d) {
            const int u = std::clamp(x + d, 0, width - 1);
            sum += copy[static_cast<std::size_t>(y) * width + u];
            ++n;
          }
          at(x, y) = sum / n;
        }
      }
      copy = levels;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          double sum = 0;
          int n = 0;
          for (int d = -radius; d <= radius; ++d) {
            const int v = std::clamp(y + d, 0, height - 1);
            sum += copy[static_cast<std::size_t>(v) * width + x];
            ++n;
          }
          at(x, y) = sum / n;
        }
      }
    }
  }

  void noise(double amplitude, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> offset(-amplitude, amplitude);
    for (double& level : levels) level += offset(random);
  }

  // Luma plane in video range (16..235), as the capture's NV12 and I420 frames carry it, rows
  // padded to `stride`.
  std::vector<std::uint8_t> videoRangeLuma(int stride) const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * height, 0x80);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double level = 16 + std::clamp(at(x, y), 0.0, 255.0) * (219.0 / 255.0);
        out[static_cast<std::size_t>(y) * stride + x] = static_cast<std::uint8_t>(std::lround(level));
      }
    }
    return out;
  }

  // BGRA with a slight colour cast, so the reader has to weigh the channels.
  std::vector<std::uint8_t> bgra(int stride) const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double level = std::clamp(at(x, y), 0.0, 255.0);
        std::uint8_t* pixel = &out[static_cast<std::size_t>(y) * stride + 4 * x];
        pixel[0] = static_cast<std::uint8_t>(std::lround(level * 0.9));
        pixel[1] = static_cast<std::uint8_t>(std::lround(level));
        pixel[2] = static_cast<std::uint8_t>(std::lround(std::min(255.0, level * 1.05)));
        pixel[3] = 0xFF;
      }
    }
    return out;
  }
};

}  // namespace vesk::stamp::synthetic
