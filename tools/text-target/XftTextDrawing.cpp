/*
 * Turns UTF-8 into code points and draws them one by one through Xft, choosing a font for each and
 * starting a new row when the next advance would cross the right edge. The constructor acquires
 * the first-choice font, the draw handle and the colour, and drawing goes ahead only if all three
 * were obtained. Fonts found later for characters the first one lacks are remembered per code
 * point and stay open until the destructor.
 */
#include "tools/text-target/XftTextDrawing.h"

#include <X11/Xlib.h>
#include <fontconfig/fontconfig.h>

#include "core/runtime/UTF8.h"

namespace {

// The font asked for first: it covers every script the demo types but its emoji.
constexpr const char* kPrimaryFamily = "Noto Sans CJK JP";

}  // namespace

std::vector<std::uint32_t> decodeUTF8(std::string_view utf8) {
  std::vector<std::uint32_t> out;
  std::size_t at = 0;
  while (at < utf8.size()) {
    // The host's own strict reading of each sequence; a byte that starts none is one U+FFFD.
    const std::size_t length = vesk::runtime::utf8SequenceLength(utf8, at);
    const std::optional<std::u32string> decoded =
        length == 0 ? std::nullopt : vesk::runtime::decodeUTF8(utf8.substr(at, length));
    out.push_back(decoded ? static_cast<std::uint32_t>(decoded->front()) : 0xFFFDu);
    // Stepping one byte on a zero length keeps the loop moving and resumes at the next byte: 61 FF
    // 62 gives U+0061, U+FFFD, U+0062.
    at += length == 0 ? 1 : length;
  }
  return out;
}

XftTextDrawing::XftTextDrawing(Display* display, int screen, Window window, int pixelSize)
    : display_(display), screen_(screen), pixelSize_(pixelSize) {
  primary_ = XftFontOpen(display_, screen_, XFT_FAMILY, XftTypeString, kPrimaryFamily, XFT_PIXEL_SIZE, XftTypeDouble,
                         static_cast<double>(pixelSize_), nullptr);
  // The destructor closes what is in this list, so the first-choice font needs no close of its
  // own.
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

// An ascent of 15 and a descent of 5 put the rows 22 pixels apart.
int XftTextDrawing::lineHeight() const { return primary_ ? primary_->ascent + primary_->descent + 2 : pixelSize_; }

// Needs a non-null `primary_`, which drawWrapped ensures by testing usable() first.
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
        // Listed once per successful open, even if two characters lead to the same font, so that
        // closes match opens.
        opened_.push_back(font);
        chosen = font;
      } else if (font != nullptr) {
        XftFontClose(display_, font);
      }
    }
  }
  if (characters != nullptr) FcCharSetDestroy(characters);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  // A failed search is stored too, as `primary_`, so fontconfig is asked once per code point and
  // not on every redraw.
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
    // With `right` at 630, x at 620 and an advance of 16, 636 is too far and the character starts
    // the next row. The test against `left` keeps a character wider than the whole row from
    // leaving an empty row before it.
    if (x > left && x + extents.xOff > right) {
      x = left;
      baseline += lineHeight();
    }
    XftDrawString32(draw_, &color_, font, x, baseline, &character, 1);
    x += extents.xOff;
  }
  return baseline;
}
