#pragma once

#include <cstdint>
#include <optional>

struct _XDisplay;
union _XEvent;

namespace vesk::platform::events {

// A round trip through the client that owns the keyboard focus: the window manager's ping
// (_NET_WM_PING), which a client answers from its event loop, in order, after every event queued
// to it before the ping. Its answer proves that the client has handled all earlier key events
// (toolkits translate a key's code into a character while they handle its event), which the
// server's own round trip (XSync) cannot: that only proves the server has sent them.
//
// Thread: the connection's owner serialises every call (the poster's lock). Calls that ask the
// server run under an X error trap (windows come and go).
class XClientPing {
 public:
  // Selects the answers on the root window and names the atoms: one round trip.
  void adopt(_XDisplay* display);

  // The client that key events go to now: its window (the focus window or the first of its
  // ancestors that lists its protocols; the focus window itself when none does) and whether that
  // client takes part in the ping protocol. None when nothing has the focus. Several round trips.
  struct Client {
    unsigned long window = 0;
    bool pings = false;
    friend bool operator==(const Client&, const Client&) = default;
  };
  std::optional<Client> focusedClient(_XDisplay* display) const;
  // The window to ping for the client that key events go to now; none when that client does not
  // take part in the protocol (or nothing has the focus).
  std::optional<unsigned long> focusedClientWindow(_XDisplay* display) const {
    const auto client = focusedClient(display);
    if (!client || !client->pings) return std::nullopt;
    return client->window;
  }
  // Whether `window` still exists. One round trip.
  static bool exists(_XDisplay* display, unsigned long window);
  // Sends a ping to `window`; returns the token its answer carries. No round trip.
  std::uint32_t send(_XDisplay* display, unsigned long window);
  // The token of a ping answer, or none for any other event.
  std::optional<std::uint32_t> answer(const _XEvent& event) const;

 private:
  unsigned long root_ = 0;
  unsigned long wmProtocols_ = 0;
  unsigned long netWmPing_ = 0;
  std::uint32_t lastToken_ = 0;
};

}  // namespace vesk::platform::events
