#include "tools/text-target/XftTextDrawing.h"

#include <X11/Xlib.h>
#include <fontconfig/fontconfig.h>

namespace {

// The font asked for first: it covers every script the demo types but its emoji.
constexpr const char* kPrimaryFamily = "Noto Sans CJK JP";

}  // namespace

std::vector<std::uint32_t> decodeUTF8(std::string_view utf8) {
  std::vector<std::uint32_t> out;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    int length = 0;
    std::uint32_t codePoint = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      length = 1;
      codePoint = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      codePoint = lead & 0x1F;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      codePoint = lead & 0x07;
      minimum = 0x10000;
    }
    bool valid = length > 0 && at + static_cast<std::size_t>(length) <= utf8.size();
    for (int i = 1; valid && i < length; ++i) {
      const auto next = static_cast<unsigned char>(utf8[at + static_cast<std::size_t>(i)]);
      if ((next & 0xC0) != 0x80) valid = false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are no characters.
    if (valid && (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) {
      valid = false;
    }
    if (valid) {
      out.push_back(codePoint);
      at += static_cast<std::size_t>(length);
    } else {
      out.push_back(0xFFFD);
      ++at;
    }
  }
  return out;
}

XftTextDrawing::XftTextDrawing(Display* display, int screen, Window window, int pixelSize)
    : display_(display), screen_(screen), pixelSize_(pixelSize) {
  primary_ = XftFontOpen(display_, screen_, XFT_FAMILY, XftTypeString, kPrimaryFamily, XFT_PIXEL_SIZE, XftTypeDouble,
                         static_cast<double>(pixelSize_), nullptr);
  if (primary_ != nullptr) opened_.push_back(primary_);
  Visual* visual = DefaultVisual(display_, screen_);
  const Colormap colormap = DefaultColormap(display_, screen_);
  draw_ = XftDrawCreate(display_, window, visual, colormap);
  hasColor_ = XftColorAllocName(display_, visual, colormap, "black", &color_) != 0;
}

XftTextDrawing::~XftTextDrawing() {
  if (hasColor_) XftColorFree(display_, DefaultVisual(display_, screen_), DefaultColormap(display_, screen_), &color_);
  if (draw_ != nullptr) XftDrawDestroy(draw_);
  for (XftFont* font : opened_) XftFontClose(display_, font);
}

int XftTextDrawing::lineHeight() const { return primary_ ? primary_->ascent + primary_->descent + 2 : pixelSize_; }

XftFont* XftTextDrawing::fontFor(std::uint32_t codePoint) {
  if (XftCharExists(display_, primary_, codePoint)) return primary_;
  if (const auto found = fallbackFor_.find(codePoint); found != fallbackFor_.end()) return found->second;
  // The installed font that has the character, at the same size: fontconfig weighs the character
  // set before the family, so no family is named.
  XftFont* chosen = primary_;
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* characters = FcCharSetCreate();
  if (pattern != nullptr && characters != nullptr) {
    FcCharSetAddChar(characters, codePoint);
    FcPatternAddCharSet(pattern, FC_CHARSET, characters);
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, static_cast<double>(pixelSize_));
    FcResult result = FcResultNoMatch;
    FcPattern* matched = XftFontMatch(display_, screen_, pattern, &result);
    if (matched != nullptr) {
      // Takes over `matched`, also when it fails.
      XftFont* font = XftFontOpenPattern(display_, matched);
      if (font != nullptr && XftCharExists(display_, font, codePoint)) {
        opened_.push_back(font);
        chosen = font;
      } else if (font != nullptr) {
        XftFontClose(display_, font);
      }
    }
  }
  if (characters != nullptr) FcCharSetDestroy(characters);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  fallbackFor_.emplace(codePoint, chosen);
  return chosen;
}

int XftTextDrawing::drawWrapped(std::string_view utf8, int left, int baseline, int right) {
  if (!usable()) return baseline;
  int x = left;
  for (const std::uint32_t codePoint : decodeUTF8(utf8)) {
    XftFont* font = fontFor(codePoint);
    const FcChar32 character = codePoint;
    XGlyphInfo extents{};
    XftTextExtents32(display_, font, &character, 1, &extents);
    if (x > left && x + extents.xOff > right) {
      x = left;
      baseline += lineHeight();
    }
    XftDrawString32(draw_, &color_, font, x, baseline, &character, 1);
    x += extents.xOff;
  }
  return baseline;
}
