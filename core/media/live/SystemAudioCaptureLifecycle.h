#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "core/media/live/StringEnum.h"
#include "core/media/live/SystemAudioCapturing.h"

namespace vesk::media {

// Decides from what the capture backend reports whether system audio is off, starting, flowing
// or unavailable. It owns no audio: it only calls the backend and keeps the resulting state.
// Main thread only; not synchronised.
class SystemAudioCaptureLifecycle {
 public:
  // Raw values are what the iPad is told ("audio_" + raw value), not the case names.
  enum class State {
    off,          // "off": system audio is switched off
    waiting,      // "starting": capture runs, no audio has arrived yet
    forwarding,   // "private": capture runs and audio arrives
    unavailable,  // "unavailable": capture failed to start or stopped running
  };

  // Takes ownership of `capture` and calls nothing on it yet. `capture` must not be null.
  explicit SystemAudioCaptureLifecycle(std::unique_ptr<SystemAudioCapturing> capture);
  SystemAudioCaptureLifecycle(const SystemAudioCaptureLifecycle&) = delete;
  SystemAudioCaptureLifecycle& operator=(const SystemAudioCaptureLifecycle&) = delete;

  // Switching on starts capture unless it already runs and then reports as `refresh` does; a
  // backend that cannot start is stopped again and leaves the state `unavailable`. Switching off
  // stops capture.
  State setEnabled(bool enabled);

  // While capture should run, notices whether audio has started to arrive or capture stopped by
  // itself (then it is stopped and the state becomes `unavailable`). In `off` or `unavailable` it
  // calls nothing; `unavailable` is left only through `setEnabled`.
  State refresh();

  State state() const { return state_; }
  SystemAudioCapturing& capture() const { return *capture_; }

 private:
  std::unique_ptr<SystemAudioCapturing> capture_;
  State state_ = State::off;
};

// `waiting` and `forwarding`: the session keeps capture, the audio track and its encodings on.
constexpr bool isActive(SystemAudioCaptureLifecycle::State state) {
  return state == SystemAudioCaptureLifecycle::State::waiting ||
         state == SystemAudioCaptureLifecycle::State::forwarding;
}

template <>
struct StringEnumCases<SystemAudioCaptureLifecycle::State> {
  static constexpr std::array<std::string_view, 4> names{"off", "starting", "private", "unavailable"};
};

}  // namespace vesk::media
