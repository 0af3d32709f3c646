#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/x11/X11Connection.h"

namespace vesk::platform::x11 {

// The one rule by which every X client of the host outlives its X server: a link whose server
// went away is dropped, and a new one to whatever server then answers on the same display is
// opened on use, at most once a second, so that a host whose display restarts picks up the new
// server by itself without knocking at a display that is not there on every call.
//
// `Link` is what one connection brings along: the X11Connection itself, or a backend's bundle
// of a connection and what it set up on it (atoms, windows, a thread). It answers `isLost()`:
// true once its server is gone.
//
// Generations: every link opened counts one up (the first is 1), so that a caller keeping state
// that belongs to one server (a keymap, a count, an interned atom) sees when it must start over.
//
// Thread: not thread-safe; the owner serialises the calls (its own lock). The opener runs inside
// `live()`, on the caller's thread.
template <class Link = X11Connection>
class X11Reconnect {
 public:
  using Opener = std::function<std::shared_ptr<Link>()>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kAttemptSpacing{1};

  // `first` is the link opened at creation (none: the first use tries at once). `open` makes a
  // new link or answers none when no server answers (or it lacks what the backend needs).
  X11Reconnect(std::shared_ptr<Link> first, Opener open, Now now = [] { return std::chrono::steady_clock::now(); })
      : link_(std::move(first)), open_(std::move(open)), now_(std::move(now)), generation_(link_ ? 1 : 0) {}

  // The live link; after a loss, a new one when the last attempt is a second old or more; none
  // while no server answers.
  std::shared_ptr<Link> live() {
    if (link_ && !link_->isLost()) return link_;
    link_.reset();
    const auto now = now_();
    if (attempted_ && now - lastAttempt_ < kAttemptSpacing) return nullptr;
    attempted_ = true;
    lastAttempt_ = now;
    link_ = open_();
    if (link_) ++generation_;
    return link_;
  }

  // The link as it is, lost or not, without reconnecting; none after a loss was noticed.
  const std::shared_ptr<Link>& current() const { return link_; }
  // How many links were opened so far (0 before the first).
  std::uint64_t generation() const { return generation_; }
  // Drops the link (the owner is going, or found it unusable); the next `live()` reconnects
  // under the same spacing.
  void drop() { link_.reset(); }

 private:
  std::shared_ptr<Link> link_;
  Opener open_;
  Now now_;
  std::uint64_t generation_;
  bool attempted_ = false;
  std::chrono::steady_clock::time_point lastAttempt_{};
};

}  // namespace vesk::platform::x11
