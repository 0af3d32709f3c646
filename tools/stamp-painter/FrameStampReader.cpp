#include "tools/stamp-painter/FrameStampReader.h"

#include <algorithm>
#include <cmath>

#include "tools/stamp-painter/FrameStampCode.h"

namespace vesk::stamp {
namespace {

// Binarising threshold for finding candidates; the cells themselves are judged against the
// levels measured on the stamp's own guard cells.
constexpr int kSearchThreshold = 128;
// Below this difference between the guards' white and black the row is not a stamp.
constexpr double kMinimumContrast = 40.0;
// A cell whose level sits closer than this share of the contrast to the midpoint is ambiguous.
constexpr double kMinimumCellMargin = 0.2;

// Sub-pixel position of the crossing of `threshold` between pixels `i - 1` and `i` of a line
// sampled by `value`, where pixel i spans [i, i + 1).
template <class Value>
double crossing(const Value& value, int i, double threshold) {
  const double a = value(i - 1);
  const double b = value(i);
  if (a == b) return i;
  const double t = std::clamp((a - threshold) / (a - b), 0.0, 1.0);
  return i - 0.5 + t;
}

// Mean level of the pixels whose centres lie in [x0, x1) × [y0, y1); at least the pixel under
// the box's centre.
double boxMean(const auto& luma, double x0, double x1, double y0, double y1) {
  int ix0 = static_cast<int>(std::ceil(x0 - 0.5));
  int ix1 = static_cast<int>(std::ceil(x1 - 0.5));
  int iy0 = static_cast<int>(std::ceil(y0 - 0.5));
  int iy1 = static_cast<int>(std::ceil(y1 - 0.5));
  if (ix1 <= ix0) {
    ix0 = static_cast<int>((x0 + x1) / 2);
    ix1 = ix0 + 1;
  }
  if (iy1 <= iy0) {
    iy0 = static_cast<int>((y0 + y1) / 2);
    iy1 = iy0 + 1;
  }
  ix0 = std::max(ix0, 0);
  iy0 = std::max(iy0, 0);
  ix1 = std::min(ix1, luma.width);
  iy1 = std::min(iy1, luma.height);
  if (ix1 <= ix0 || iy1 <= iy0) return -1;
  long sum = 0;
  for (int y = iy0; y < iy1; ++y) {
    for (int x = ix0; x < ix1; ++x) sum += luma.at(x, y);
  }
  return static_cast<double>(sum) / ((ix1 - ix0) * (iy1 - iy0));
}

}  // namespace

std::optional<FrameStampReading> FrameStampReader::read(const FrameStampImage& image) {
  if (image.plane == nullptr || image.width <= 0 || image.height <= 0) return std::nullopt;
  Luma luma{image.plane, image.width, image.height, image.stride};
  if (image.format == FramePixelFormat::bgra) {
    if (image.stride < image.width * 4) return std::nullopt;
    scratch_.resize(static_cast<std::size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
      const std::uint8_t* row = image.plane + static_cast<std::size_t>(y) * image.stride;
      std::uint8_t* out = scratch_.data() + static_cast<std::size_t>(y) * image.width;
      for (int x = 0; x < image.width; ++x) {
        // BT.709 weights in 8-bit fixed point.
        out[x] = static_cast<std::uint8_t>((18 * row[4 * x] + 183 * row[4 * x + 1] + 55 * row[4 * x + 2]) >> 8);
      }
    }
    luma = Luma{scratch_.data(), image.width, image.height, image.width};
  } else if (image.stride < image.width) {
    return std::nullopt;
  }

  if (hintRow_ && *hintRow_ < luma.height) {
    if (auto reading = scanRow(luma, *hintRow_)) return reading;
  }
  for (int y = 0; y < luma.height; y += 2) {
    if (auto reading = scanRow(luma, y)) {
      hintRow_ = static_cast<int>(reading->top + reading->cellHeight / 2);
      return reading;
    }
  }
  return std::nullopt;
}

std::optional<FrameStampReading> FrameStampReader::scanRow(const Luma& luma, int y) const {
  const auto value = [&](int x) { return static_cast<double>(luma.at(x, y)); };
  // Runs of one colour along the row: the start pattern is a white quiet zone followed by
  // black, white, black runs of about one cell each.
  struct Run {
    int start;
    int length;
    bool black;
  };
  Run runs[4] = {};
  int count = 0;
  int start = 0;
  bool black = luma.at(0, y) < kSearchThreshold;
  for (int x = 1; x <= luma.width; ++x) {
    const bool here = x < luma.width && luma.at(x, y) < kSearchThreshold;
    if (x < luma.width && here == black) continue;
    std::rotate(runs, runs + 1, runs + 4);
    runs[3] = Run{start, x - start, black};
    count = std::min(count + 1, 4);
    start = x;
    black = here;
    if (count < 4 || !runs[3].black || runs[0].black) continue;
    const Run& quiet = runs[0];
    const Run& a = runs[1];
    const Run& b = runs[2];
    const Run& c = runs[3];
    const double mean = (a.length + b.length + c.length) / 3.0;
    if (mean + 1 < kMinimumCellPixels) continue;
    const auto near = [mean](int length) { return std::abs(length - mean) <= std::max(0.4 * mean, 1.5); };
    if (!near(a.length) || !near(b.length) || !near(c.length)) continue;
    if (quiet.length < 0.5 * mean && quiet.start != 0) continue;
    const double left = crossing(value, a.start, kSearchThreshold);
    const double right = c.start + c.length < luma.width ? crossing(value, c.start + c.length, kSearchThreshold)
                                                         : c.start + c.length;
    if (auto reading = decodeAt(luma, left, (right - left) / 3.0, y)) return reading;
  }
  return std::nullopt;
}

std::optional<FrameStampReading> FrameStampReader::decodeAt(const Luma& luma, double left, double cellWidth,
                                                            int y) const {
  if (cellWidth < kMinimumCellPixels - 0.5) return std::nullopt;
  const auto rowValue = [&](int x) { return static_cast<double>(luma.at(x, y)); };
  // Measure the width again over the whole row: from the first cell's left edge to the last
  // (black) cell's right edge, so that the error of the first estimate does not add up over 32
  // cells.
  const double lastCentre = left + (kFrameStampCells - 0.5) * cellWidth;
  int x = static_cast<int>(lastCentre);
  if (x < 0 || x >= luma.width || luma.at(x, y) >= kSearchThreshold) return std::nullopt;
  while (x < luma.width && luma.at(x, y) < kSearchThreshold) ++x;
  const double right = x < luma.width ? crossing(rowValue, x, kSearchThreshold) : x;
  const double measured = (right - left) / kFrameStampCells;
  if (std::abs(measured - cellWidth) > 0.15 * cellWidth) return std::nullopt;
  cellWidth = measured;

  // Height, on the first (black) cell's column.
  const int column = std::clamp(static_cast<int>(left + cellWidth / 2), 0, luma.width - 1);
  const auto columnValue = [&](int row) { return static_cast<double>(luma.at(column, row)); };
  if (luma.at(column, y) >= kSearchThreshold) return std::nullopt;
  int up = y;
  while (up > 0 && luma.at(column, up - 1) < kSearchThreshold) --up;
  int down = y;
  while (down + 1 < luma.height && luma.at(column, down + 1) < kSearchThreshold) ++down;
  const double top = up > 0 ? crossing(columnValue, up, kSearchThreshold) : 0.0;
  const double bottom = down + 1 < luma.height ? crossing(columnValue, down + 1, kSearchThreshold) : luma.height;
  const double cellHeight = bottom - top;
  if (cellHeight < 0.5 * cellWidth || cellHeight > 2.0 * cellWidth) return std::nullopt;

  // Read the upper and the lower half separately: both must say the same thing.
  std::optional<std::uint16_t> counters[2];
  for (int half = 0; half < 2; ++half) {
    const double y0 = top + cellHeight * (half == 0 ? 0.15 : 0.55);
    const double y1 = top + cellHeight * (half == 0 ? 0.45 : 0.85);
    double levels[kFrameStampCells];
    for (int i = 0; i < kFrameStampCells; ++i) {
      levels[i] = boxMean(luma, left + (i + 0.25) * cellWidth, left + (i + 0.75) * cellWidth, y0, y1);
      if (levels[i] < 0) return std::nullopt;
    }
    const double blackLevel = (levels[0] + levels[2] + levels[29] + levels[31]) / 4;
    const double whiteLevel = (levels[1] + levels[3] + levels[28] + levels[30]) / 4;
    const double contrast = whiteLevel - blackLevel;
    if (contrast < kMinimumContrast) return std::nullopt;
    const double threshold = (whiteLevel + blackLevel) / 2;
    FrameStampCells cells{};
    for (int i = 0; i < kFrameStampCells; ++i) {
      if (std::abs(levels[i] - threshold) < kMinimumCellMargin * contrast) return std::nullopt;
      cells[i] = levels[i] < threshold;
    }
    counters[half] = FrameStampCode::decode(cells);
    if (!counters[half]) return std::nullopt;
  }
  if (*counters[0] != *counters[1]) return std::nullopt;
  return FrameStampReading{*counters[0], left, top, cellWidth, cellHeight};
}

}  // namespace vesk::stamp
