#pragma once

// Screens for the detail plane's tests: text-like pictures whose tiles the content score keeps,
// blank ones it drops, and a snapshot source that hands out a programmed frame.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Vesk_Desktop_Host/capture/DetailSnapshotSource.h"

namespace vesk::host::testing {

// White with lines of dark glyph-like strokes, a little different in every tile; `seed` varies
// the strokes so that two screens differ.
inline DetailSnapshotFrame textScreen(std::int64_t width, std::int64_t height, std::int64_t timestamp = 1'000,
                                      int seed = 0) {
  DetailSnapshotFrame frame;
  frame.widthPixels = width;
  frame.heightPixels = height;
  frame.sourceFrameTimestampNanoseconds = timestamp;
  frame.compactBGRA.assign(static_cast<std::size_t>(width * height * 4), 0xFF);
  for (std::int64_t y = 0; y < height; ++y) {
    const std::int64_t line = y / 16;
    if (y % 16 < 3 || y % 16 > 12) continue;
    for (std::int64_t x = 0; x < width; ++x) {
      const std::int64_t glyph = x / 8 + line * 5 + (x / 128) * 3 + (y / 128) * 7 + seed;
      const bool ink = (x % 8) < 2 + glyph % 3 && ((glyph * 2654435761u) >> 7) % 5 != 0 && (y % 16) < 5 + glyph % 8;
      if (!ink) continue;
      std::uint8_t* pixel = &frame.compactBGRA[static_cast<std::size_t>((y * width + x) * 4)];
      pixel[0] = pixel[1] = pixel[2] = 0x20;
    }
  }
  return frame;
}

inline DetailSnapshotFrame blankScreen(std::int64_t width, std::int64_t height, std::int64_t timestamp = 1'000) {
  DetailSnapshotFrame frame;
  frame.widthPixels = width;
  frame.heightPixels = height;
  frame.sourceFrameTimestampNanoseconds = timestamp;
  frame.compactBGRA.assign(static_cast<std::size_t>(width * height * 4), 0xF0);
  return frame;
}

// Hands out `frame` (or `failure`) and reports its timestamp as the retained one.
class FakeDetailSnapshotSource final : public DetailSnapshotSource {
 public:
  runtime::Task<runtime::Result<DetailSnapshotFrame, ScreenCaptureBridgeError>> makeDetailSnapshot() override {
    ++snapshots;
    if (failure) co_return runtime::fail(*failure);
    DetailSnapshotFrame copy = frame;
    if (afterSnapshot) afterSnapshot();
    co_return copy;
  }
  std::optional<std::int64_t> latestDetailBaseFrameTimestamp() const override { return retainedTimestamp; }

  DetailSnapshotFrame frame;
  std::optional<std::int64_t> retainedTimestamp;
  std::optional<ScreenCaptureBridgeError> failure;
  std::function<void()> afterSnapshot;  // e.g. a newer frame arriving
  int snapshots = 0;
};

}  // namespace vesk::host::testing
