#include "platform/clipboard/X11SelectionText.h"

#include "core/runtime/UTF8.h"
#include "platform/x11/X11WindowProperty.h"

#include <X11/Xatom.h>

#include <utility>

namespace vesk::platform::clipboard {

std::optional<SelectionProperty> readSelectionProperty(Display* display, Window window, Atom property,
                                                       std::size_t limitBytes) {
  // Length is in 32-bit units; one more than the limit tells "too large" apart. The server keeps a
  // property that was read only in part: it is deleted here, so that the data held back does not
  // stay in the server.
  auto read = x11::readX11WindowProperty(display, window, property,
                                         {.units = static_cast<long>(limitBytes / 4 + 1), .remove = true});
  if (!read || read->type == None) return std::nullopt;
  SelectionProperty value;
  value.type = read->type;
  value.format = read->format;
  // 32-bit data is small bookkeeping (INCR sizes) and is kept as longs, whose size is not the
  // wire's.
  value.tooLarge = !read->whole || (read->format != 32 && read->bytes.size() > limitBytes);
  if (!read->whole) XDeleteProperty(display, window, property);
  if (!value.tooLarge) value.bytes = std::move(read->bytes);
  return value;
}

std::optional<std::string> textFromSelection(const SelectionProperty& value, Atom utf8) {
  if (value.format != 8 || value.tooLarge) return std::nullopt;
  if (value.type == utf8) {
    if (!runtime::isValidUTF8(value.bytes)) return std::nullopt;
    return value.bytes;
  }
  if (value.type == XA_STRING) {
    std::string text;
    text.reserve(value.bytes.size());
    for (const char c : value.bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        text.push_back(c);
      } else {
        text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
      }
    }
    return text;
  }
  return std::nullopt;
}

std::string latin1FromUTF8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The owned text is always valid UTF-8: the sequence length follows from its lead byte.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length == 1) {
      out.push_back(static_cast<char>(lead));
    } else if (length == 2 && i + 1 < text.size() && lead <= 0xC3) {
      out.push_back(static_cast<char>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
    } else {
      out.push_back('?');
    }
    i += length;
  }
  return out;
}

}  // namespace vesk::platform::clipboard
