#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk::input {

// A cursor image the tablet may be sent: a small PNG with its size and hot spot in points.
// Construction refuses anything the tablet should not have to trust, so every snapshot that
// exists is safe to send. The image itself is not decoded.
class RemoteCursorSnapshot {
 public:
  static constexpr std::size_t kMinimumPNGBytes = 24;
  static constexpr std::size_t kMaximumPNGBytes = 16'384;
  static constexpr double kMaximumSidePoints = 128;

  // None unless `png` holds 24...16,384 bytes starting with the PNG signature, both sides are in
  // (0, 128], and the hot spot lies inside the image, edges included. Non-finite numbers fail.
  static std::optional<RemoteCursorSnapshot> make(std::vector<std::uint8_t> png, double width, double height,
                                                  double hotspotX, double hotspotY);

  const std::vector<std::uint8_t>& png() const { return png_; }
  double width() const { return width_; }
  double height() const { return height_; }
  double hotspotX() const { return hotspotX_; }
  double hotspotY() const { return hotspotY_; }

  friend bool operator==(const RemoteCursorSnapshot&, const RemoteCursorSnapshot&) = default;

 private:
  RemoteCursorSnapshot(std::vector<std::uint8_t> png, double width, double height, double hotspotX, double hotspotY)
      : png_(std::move(png)), width_(width), height_(height), hotspotX_(hotspotX), hotspotY_(hotspotY) {}

  std::vector<std::uint8_t> png_;
  double width_;
  double height_;
  double hotspotX_;
  double hotspotY_;
};

}  // namespace vesk::input
