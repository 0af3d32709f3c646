#pragma once

namespace vesk::host {

// The outcome of fitting or restoring the shared display's mode.
enum class DisplaySizingStatus { off, matched, nearest, unavailable, failed, externallyChanged, restoreFailed };

// The display-sizing session as the session start and stop use it: give back a mode leased for
// an earlier session. Main thread; never throws.
class SessionDisplaySizing {
 public:
  virtual ~SessionDisplaySizing() = default;

  virtual DisplaySizingStatus restore() = 0;
};

}  // namespace vesk::host
