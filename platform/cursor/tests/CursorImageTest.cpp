#include <gtest/gtest.h>

#include <png.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "platform/cursor/CursorImage.h"
#include "platform/cursor/XFixesCursorSource.h"
#include "platform/x11/tests/XvfbProcess.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace vesk::platform::cursor {
namespace {

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<Decoded> decode(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Decoded decoded{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  decoded.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) return std::nullopt;
  return decoded;
}

TEST(CursorImageTest, VerifyThatPremultipliedWordsBecomeStraightRGBA) {
  const std::vector<unsigned long> words = {
      0x80402000UL,                                  // half alpha: colours doubled back
      0xFF0000FFUL | (sizeof(unsigned long) > 4 ? (~0UL << 16 << 16) : 0UL),  // upper half ignored
      0x00000000UL,                                  // transparent
      0x10FF0000UL,                                  // colour above alpha: clamped
  };
  EXPECT_EQ(rgbaFromPremultipliedARGB(words),
            (std::vector<std::uint8_t>{128, 64, 0, 128, 0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 0, 16}));
}

TEST(CursorImageTest, VerifyThatThePNGHoldsTheImage) {
  CursorImage image{3, 2, 1, 1, {}};
  for (int i = 0; i < 6; ++i) image.rgba.insert(image.rgba.end(), {static_cast<std::uint8_t>(i * 40), 7, 9, 200});
  const auto png = encodePNG(image);
  ASSERT_TRUE(png);
  const auto decoded = decode(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 3);
  EXPECT_EQ(decoded->height, 2);
  EXPECT_EQ(decoded->rgba, image.rgba);
  EXPECT_FALSE(encodePNG(CursorImage{3, 3, 0, 0, image.rgba})) << "buffer and size disagree";
  EXPECT_FALSE(encodePNG(CursorImage{}));
}

TEST(XFixesCursorSourceTest, VerifyThatNoDisplayIsATypedFailure) {
  auto opened = XFixesCursorSource::open(":4093");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), CursorSourceError::unavailable);
}

TEST(XFixesCursorSourceTest, VerifyThatALostServerGivesNoCursorAndANewServerGivesItAgain) {
  std::optional<x11::testing::XvfbProcess> server(std::in_place);
  if (!server->started()) GTEST_SKIP() << "Xvfb is not available";
  auto opened = XFixesCursorSource::open(server->name());
  ASSERT_TRUE(opened);
  XFixesCursorSource& source = **opened;
  EXPECT_TRUE(source.currentCursor());
  EXPECT_TRUE(source.pointerLocation());

  const int number = server->number();
  server->kill();
  // Without the shared exit handler the first of these ended the test process.
  EXPECT_FALSE(source.currentCursor());
  EXPECT_FALSE(source.pointerLocation());

  server.emplace(number);
  ASSERT_TRUE(server->started());
  // A new server is tried at most once a second.
  bool back = false;
  for (int i = 0; i < 40 && !back; ++i) {
    back = source.currentCursor().has_value();
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(back);
  EXPECT_TRUE(source.pointerLocation());
}

TEST(XFixesCursorSourceTest, VerifyThatTheDisplaysCursorComesWithItsSizeAndHotSpot) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') GTEST_SKIP() << "no X display";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  // A 16 x 16 cursor, its left half black, its right half white, hot spot at (3, 5).
  std::vector<char> shape(2 * 16, 0);
  std::vector<char> mask(2 * 16, static_cast<char>(0xFF));
  for (int row = 0; row < 16; ++row) shape[static_cast<std::size_t>(row) * 2] = static_cast<char>(0xFF);
  const Pixmap source = XCreateBitmapFromData(display, root, shape.data(), 16, 16);
  const Pixmap maskPixmap = XCreateBitmapFromData(display, root, mask.data(), 16, 16);
  XColor black{};
  XColor white{};
  white.red = white.green = white.blue = 0xFFFF;
  const Cursor cursor = XCreatePixmapCursor(display, source, maskPixmap, &black, &white, 3, 5);
  // Over a window of our own that covers the screen, so no other client's cursor is in the way.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.cursor = cursor;
  const Window window = XCreateWindow(display, root, 0, 0, 400, 400, 0, CopyFromParent, InputOnly, CopyFromParent,
                                      CWOverrideRedirect | CWCursor, &attributes);
  XMapRaised(display, window);
  XWarpPointer(display, None, root, 0, 0, 0, 0, 100, 120);
  XSync(display, False);

  auto opened = XFixesCursorSource::open();
  ASSERT_TRUE(opened);
  XFixesCursorSource& cursors = **opened;
  EXPECT_EQ(cursors.pointerLocation(), (PointerLocation{100, 120}));
  const auto image = cursors.currentCursor();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 16);
  EXPECT_EQ(image->height, 16);
  EXPECT_EQ(image->hotspotX, 3);
  EXPECT_EQ(image->hotspotY, 5);
  const auto png = encodePNG(*image);
  ASSERT_TRUE(png);
  const auto decoded = decode(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 16);
  // Bit 0 of each row's first byte is the leftmost pixel: the shape's colour (black) opaque on
  // the left, the mask's other pixels in the background colour (white) on the right.
  const auto pixel = [&](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * 16 + static_cast<std::size_t>(x)) * 4;
    return std::vector<std::uint8_t>(decoded->rgba.begin() + at, decoded->rgba.begin() + at + 4);
  };
  EXPECT_EQ(pixel(2, 8), (std::vector<std::uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(12, 8), (std::vector<std::uint8_t>{255, 255, 255, 255}));

  XDestroyWindow(display, window);
  XFreeCursor(display, cursor);
  XFreePixmap(display, source);
  XFreePixmap(display, maskPixmap);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vesk::platform::cursor
