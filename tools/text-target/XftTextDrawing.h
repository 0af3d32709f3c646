#pragma once

#include <X11/Xft/Xft.h>

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

// Draws text into one X window as it was received, in every script it holds: outline fonts found
// through fontconfig (Noto Sans CJK first, which has the Latin, Greek, Cyrillic and Japanese the
// demo types), a character the first font lacks from the first installed font that has it, and a
// character no font has as the font's empty box. Lines that do not fit the width wrap. One thread.
class XftTextDrawing {
 public:
  // `display` and `window` outlive this object.
  XftTextDrawing(Display* display, int screen, Window window, int pixelSize);
  ~XftTextDrawing();
  XftTextDrawing(const XftTextDrawing&) = delete;
  XftTextDrawing& operator=(const XftTextDrawing&) = delete;

  // False when no font could be opened at all; nothing is drawn then.
  bool usable() const { return primary_ != nullptr && draw_ != nullptr && hasColor_; }
  // Draws `utf8` (invalid bytes as U+FFFD) from (`left`, `baseline`), wrapping before `right`;
  // the baseline of the last row drawn.
  int drawWrapped(std::string_view utf8, int left, int baseline, int right);
  // The distance between two rows' baselines.
  int lineHeight() const;

 private:
  XftFont* fontFor(std::uint32_t codePoint);

  Display* display_;
  int screen_;
  XftFont* primary_ = nullptr;
  XftDraw* draw_ = nullptr;
  XftColor color_{};  // allocated in the window's colormap when `hasColor_`
  bool hasColor_ = false;
  int pixelSize_;
  std::map<std::uint32_t, XftFont*> fallbackFor_;
  std::vector<XftFont*> opened_;
};

// The code points of `utf8`; a byte that starts no valid sequence stands for U+FFFD.
std::vector<std::uint32_t> decodeUTF8(std::string_view utf8);
