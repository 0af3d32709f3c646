#pragma once

#include <cstdint>
#include <optional>

namespace vesk::platform::events {

// Which window committed texts are meant for: the one that had the keyboard focus when the host
// received them, as far as the host has seen the focus.
//
// Texts are numbered as they are received. The keyboard thread looks at the focus now and then
// (at the start of a text, between its runs of keys, while it waits); before each look it notes
// how many texts had been received. A look that finds the window it found last confirms that
// every text received so far was received while that window had the focus. A look that finds
// another window says the focus has left it: the texts received up to the last confirming look
// were meant for the window left, and go nowhere else; texts received after that look are the new
// window's (the host cannot tell them from texts received after the move, and a user who saw a
// new window come up types for it).
//
// A value type for one thread (the keyboard thread's own); no X.
class TextFocusBinding {
 public:
  // A look found `window` with the focus (0: nothing) after `received` texts had been received.
  // When the focus has left the bound window: the number of the last text received while that
  // window had it (texts numbered up to it are to be dropped); the focus is bound anew either way.
  std::optional<std::uint64_t> look(unsigned long window, std::uint64_t received) {
    const std::optional<Bound> before = bound_;
    bound_ = Bound{window, received};
    if (!before || before->window == window) return std::nullopt;
    return before->received;
  }
  // The focus went where a click of the host sent it: the texts received since the click, and
  // those received until now, are for `window`; nothing is dropped.
  void rebind(unsigned long window, std::uint64_t received) { bound_ = Bound{window, received}; }

 private:
  struct Bound {
    unsigned long window = 0;
    std::uint64_t received = 0;
  };
  std::optional<Bound> bound_;
};

}  // namespace vesk::platform::events
