/*
 * Copies a window property out of Xlib's buffer into a value of its own and picks single 32-bit
 * items back out of that copy.
 */
#include "platform/x11/X11WindowProperty.h"

#include <cstring>

namespace vesk::platform::x11 {

std::optional<std::uint32_t> X11WindowProperty::item32(std::size_t index) const {
  // The byte check backs up the item count: with an 8-byte long, index 1 needs 16 bytes.
  if (format != 32 || index >= items || (index + 1) * sizeof(long) > bytes.size()) return std::nullopt;
  long value = 0;
  std::memcpy(&value, bytes.data() + index * sizeof(long), sizeof(long));
  // The cast keeps the low 32 bits, so an item widened to -2 comes back as 0xfffffffe.
  return static_cast<std::uint32_t>(value);
}

std::optional<X11WindowProperty> readX11WindowProperty(Display* display, Window window, Atom property,
                                                       const X11WindowPropertyRequest& request) {
  X11WindowProperty value;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, request.units, request.remove ? True : False, request.type,
                         &value.type, &value.format, &value.items, &remaining, &data) != Success) {
    return std::nullopt;
  }
  value.whole = remaining == 0;
  if (data != nullptr) {
    // An absent property has format 0, which gives 0 bytes an item and an empty copy.
    const std::size_t itemBytes = value.format == 32 ? sizeof(long) : static_cast<std::size_t>(value.format / 8);
    value.bytes.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(value.items) * itemBytes);
    XFree(data);
  }
  return value;
}

}  // namespace vesk::platform::x11
