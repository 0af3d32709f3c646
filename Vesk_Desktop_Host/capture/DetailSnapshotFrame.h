#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/capture/CapturePixelBuffer.h"

namespace vesk::host {

// A still of the newest delivered frame: `widthPixels` × 4 × `heightPixels` bytes, rows packed,
// blue, green, red, alpha (premultiplied; the capture is opaque), sRGB. Equal when all four
// fields are.
struct DetailSnapshotFrame {
  std::int64_t widthPixels = 0;
  std::int64_t heightPixels = 0;
  std::vector<std::uint8_t> compactBGRA;
  std::int64_t sourceFrameTimestampNanoseconds = 0;

  friend bool operator==(const DetailSnapshotFrame&, const DetailSnapshotFrame&) = default;
};

// The newest delivered frame kept for the detail plane: the picture (shared, not copied) and its
// capture timestamp.
struct DetailUncheckedPixelBuffer {
  std::shared_ptr<const platform::capture::CapturePixelBuffer> value;
  std::int64_t timestampNanoseconds = 0;
};

// What the pacer holds: a captured picture and its capture timestamp.
struct HostCaptureFrame {
  std::shared_ptr<const platform::capture::CapturePixelBuffer> pixelBuffer;
  std::int64_t sourceTimestampNanoseconds = 0;
};

}  // namespace vesk::host
