#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard/Pasteboard.h"
#include "platform/x11/X11Reconnect.h"

namespace vesk::platform::clipboard {

// The X clipboard (the CLIPBOARD selection) on a connection and thread of its own, so that
// serving the selection to other applications never waits for the main thread.
//
// The change count grows with every XFixes owner-change event of the selection. Writing takes
// the selection with a server timestamp and keeps the text to answer requests for TARGETS,
// TIMESTAMP, UTF8_STRING, TEXT and STRING (Latin-1, '?' for what it cannot hold); a text larger
// than one chunk goes out in chunks (the INCR protocol). Reading converts the selection to
// UTF8_STRING into a window of its own, receiving INCR transfers too, and asks again for STRING
// (taken as Latin-1) when the owner has no UTF8_STRING or sends one that is not UTF-8; text sent
// in units other than bytes is no text. A read takes in no more than its limit: a larger text
// (an INCR size above it, or more data) ends the read as too large. The text this process owns
// is answered without a round trip. The owned text is dropped as soon as
// another application takes the selection.
//
// The connection goes through platform/x11: a protocol error is a value and a lost server ends
// the thread instead of the process; reads then find no text and writes fail `unavailable`
// until a new server on the same display answers (tried at most once a second, on use, by the
// host's one X reconnect rule).
class X11Pasteboard final : public Pasteboard {
 public:
  struct Options {
    std::optional<std::string> displayName;  // none: $DISPLAY
    // The largest piece written into a property at once; larger texts go out in INCR chunks.
    // 0: a quarter of the server's maximum request size.
    std::size_t chunkBytes = 0;
    // How long `readText` waits for the selection's owner.
    std::chrono::milliseconds readTimeout{500};
    // How long `writeText` waits for the server to hand over the selection.
    std::chrono::milliseconds writeTimeout{500};
  };

  // Fails with `unavailable` when the display cannot be opened or has no XFixes.
  static runtime::Result<std::unique_ptr<X11Pasteboard>, PasteboardError> open(Options options);
  ~X11Pasteboard() override;
  X11Pasteboard(const X11Pasteboard&) = delete;
  X11Pasteboard& operator=(const X11Pasteboard&) = delete;

  std::uint64_t changeCount() override;
  // A text found too large is not read again, and is `tooLarge` at once, until the clipboard
  // changes (a new owner, or new content of the same owner).
  PasteboardText readText(std::size_t limitBytes) override;
  // Fails `unavailable` when the server has not handed over the selection within the write
  // timeout (a server that is stopped answers nothing): the write is then abandoned, and the
  // clipboard is not taken later when the server answers again.
  runtime::Result<void, PasteboardError> writeText(std::string text) override;

  struct Connection;

 private:
  struct Link;
  X11Pasteboard(Options options, std::unique_ptr<Connection> connection);
  // The current link, replaced by a new one when its server went away and another answers;
  // none while no server answers.
  std::shared_ptr<Link> link();

  const Options options_;
  // A read that found the clipboard's text larger than `limitBytes` at `changeCount`.
  struct Oversized {
    std::uint64_t changeCount = 0;
    std::size_t limitBytes = 0;
  };

  std::mutex readMutex_;  // one read at a time; guards `oversized_`
  std::optional<Oversized> oversized_;
  std::mutex linkMutex_;  // guards the three below
  // The link to the server; after a loss, one to a new server at most once a second.
  x11::X11Reconnect<Link> reconnect_;
  std::shared_ptr<Link> counted_;  // the link whose count `changeCount` adds to `changeBase_`
  std::uint64_t changeBase_ = 0;   // the counts of earlier links, so the count never goes back
};

}  // namespace vesk::platform::clipboard
