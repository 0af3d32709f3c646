/*
 * Reads, claims and writes the record of spare key codes that a poster leaves on the root window.
 * Everything starts with a claim, which sets the atoms and the claimed flag the writing methods
 * depend on; until it succeeds they return without touching the server. Both properties are flat
 * lists of 32-bit items, so the codes are written as number, count, keysyms and parsed back in
 * that order by the next poster to claim.
 */
#include "platform/events/XSpareKeycodeRecord.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11WindowProperty.h"

namespace vesk::platform::events {

namespace {

// The record: for each code, its number, how many keysyms follow, and those keysyms.
constexpr char kRecordName[] = "_VESK_SPARE_KEYCODES";
// Owned by the live poster's connection.
constexpr char kOwnerName[] = "_VESK_SPARE_KEYCODES_OWNER";

}  // namespace

XSpareKeycodeRecord::Codes XSpareKeycodeRecord::claim(Display* display) {
  claimed_ = false;
  othersCodes_.clear();
  leftHeldKeys_.clear();
  const Window root = DefaultRootWindow(display);
  x11::X11ErrorTrap trap(display);
  // The atoms are interned before the grab, so that their round trips do not lengthen the time
  // other clients are shut out.
  property_ = XInternAtom(display, kRecordName, False);
  heldProperty_ = XInternAtom(display, XHeldKeyRecord::kPropertyName, False);
  selection_ = XInternAtom(display, kOwnerName, False);
  // A window of this connection to own the selection with: it goes with the connection.
  XSetWindowAttributes attributes{};
  window_ = XCreateWindow(display, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
  // Looking up the owner, reading the record and taking the selection must be one step: without
  // the grab, two posters could both find no owner and both take the same codes back.
  XGrabServer(display);
  const Window owner = XGetSelectionOwner(display, selection_);
  Codes recorded;
  // Room for the largest record parse accepts: 64 codes of 2 + 64 items each, 4224 in all. A
  // longer property does not come back whole and is ignored.
  const long units = static_cast<long>(kMaximumCodes * (2 + kMaximumKeysymsPerCode));
  if (const auto value = x11::readX11WindowProperty(display, root, property_, {XA_CARDINAL, units});
      value && value->type == XA_CARDINAL && value->format == 32 && value->whole) {
    std::vector<std::uint32_t> items;
    for (std::size_t index = 0; index < value->items; ++index) items.push_back(value->item32(index).value_or(0));
    recorded = parse(items);
  }
  if (owner != None) {
    // The codes belong to a live poster: they are kept apart, and the caller gets an empty map.
    othersCodes_ = std::move(recorded);
    recorded.clear();
  } else {
    XSetSelectionOwner(display, selection_, window_, CurrentTime);
    // XSetSelectionOwner has no reply, so asking for the owner again is what shows whether the
    // claim took.
    claimed_ = XGetSelectionOwner(display, selection_) == window_;
    if (!claimed_) recorded.clear();
    // A record from a build before this one names no held keys: it has no such property.
    const long heldUnits = static_cast<long>(1 + XHeldKeyRecord::kMaximumKeys);
    if (const auto value = x11::readX11WindowProperty(display, root, heldProperty_, {XA_CARDINAL, heldUnits});
        claimed_ && value && value->type == XA_CARDINAL && value->format == 32 && value->whole) {
      std::vector<std::uint32_t> items;
      for (std::size_t index = 0; index < value->items; ++index) items.push_back(value->item32(index).value_or(0));
      leftHeldKeys_ = XHeldKeyRecord::decode(items);
    }
  }
  XUngrabServer(display);
  XFlush(display);
  // Checked after the ungrab, so the server is released on the error path too. An error voids the
  // claim, which turns the later writes into no-ops.
  if (trap.check()) {
    claimed_ = false;
    leftHeldKeys_.clear();
    return {};
  }
  return recorded;
}

void XSpareKeycodeRecord::write(Display* display, const Codes& codes) const {
  if (!claimed_) return;
  std::vector<long> items;  // Xlib takes format 32 as longs
  for (const auto& [code, keysyms] : codes) {
    items.push_back(code);
    items.push_back(static_cast<long>(keysyms.size()));
    for (const std::uint32_t keysym : keysyms) items.push_back(static_cast<long>(keysym));
  }
  XChangeProperty(display, DefaultRootWindow(display), property_, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
}

void XSpareKeycodeRecord::writeHeldKeys(Display* display, const XHeldKeyRecord::Keys& keys) const {
  if (!claimed_) return;
  if (keys.empty()) {
    XDeleteProperty(display, DefaultRootWindow(display), heldProperty_);
    return;
  }
  std::vector<long> items;  // Xlib takes format 32 as longs
  for (const std::uint32_t item : XHeldKeyRecord::encode(keys)) items.push_back(static_cast<long>(item));
  XChangeProperty(display, DefaultRootWindow(display), heldProperty_, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
}

void XSpareKeycodeRecord::remove(Display* display) const {
  // Without the claim, the properties may be those of a live poster and must stay.
  if (!claimed_) return;
  XDeleteProperty(display, DefaultRootWindow(display), property_);
  XDeleteProperty(display, DefaultRootWindow(display), heldProperty_);
}

XSpareKeycodeRecord::Codes XSpareKeycodeRecord::parse(const std::vector<std::uint32_t>& items) {
  // Any client can write the record: one that does not hold together is taken as no record.
  Codes codes;
  for (std::size_t index = 0; index < items.size();) {
    if (index + 2 > items.size() || codes.size() == kMaximumCodes) return {};
    const std::uint32_t code = items[index];
    const std::uint32_t count = items[index + 1];
    // The count is bounded before it is used to slice the list. For the items 200, 2, 97, 98 the
    // entry ends at 0 + 2 + 2 = 4, the list's size, so it is accepted; with 98 missing, the whole
    // record is refused.
    if (code < 8 || code > 255 || count > kMaximumKeysymsPerCode || index + 2 + count > items.size()) return {};
    // A code listed twice keeps the keysyms of its last entry.
    auto& keysyms = codes[static_cast<std::uint8_t>(code)];
    keysyms.assign(items.begin() + static_cast<std::ptrdiff_t>(index + 2),
                   items.begin() + static_cast<std::ptrdiff_t>(index + 2 + count));
    index += 2 + count;
  }
  return codes;
}

}  // namespace vesk::platform::events
