#pragma once

#include <optional>

#include "platform/events/SyntheticEvent.h"

namespace vesk::platform::events {

// Posts synthetic input into the window system. Implementations are safe to call from several
// threads at once; each call posts its event whole, so events of one caller never interleave
// with another's within a call.
class EventPoster {
 public:
  virtual ~EventPoster() = default;

  // Posts `event` at its tap. False when the event could not be made (its key has no code in
  // the window system, the display is gone, ...); nothing was posted then.
  virtual bool post(const SyntheticEvent& event) = 0;

  // Where the pointer is now; none when it cannot be read.
  virtual std::optional<EventLocation> pointerLocation() = 0;

  // Drops every committed text that is queued or still being typed: the session that sent it
  // ended. Key events keep their place. Returns at once. A poster that types text as it is
  // posted has nothing to drop.
  virtual void discardQueuedText() {}
};

}  // namespace vesk::platform::events
