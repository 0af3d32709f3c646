/*
 * Keeps one state in step with a capture backend that it polls: `setEnabled` starts or stops the
 * backend, and `refresh` turns its two flags into a state. The backend sends no notice here, so a
 * change shows only at the next call.
 */
#include "core/media/live/SystemAudioCaptureLifecycle.h"

#include <cassert>
#include <utility>

namespace vesk::media {

SystemAudioCaptureLifecycle::SystemAudioCaptureLifecycle(std::unique_ptr<SystemAudioCapturing> capture)
    : capture_(std::move(capture)) {
  assert(capture_ != nullptr);
}

SystemAudioCaptureLifecycle::State SystemAudioCaptureLifecycle::setEnabled(bool enabled) {
  if (!enabled) {
    capture_->stop();
    state_ = State::off;
    return state_;
  }
  if (capture_->running() || capture_->start()) {
    // `refresh` returns early in `off` and `unavailable`, so the state must leave them before the
    // call.
    state_ = State::waiting;
    return refresh();
  }
  // A failed start may leave half-made resources behind; stop releases them.
  capture_->stop();
  state_ = State::unavailable;
  return state_;
}

SystemAudioCaptureLifecycle::State SystemAudioCaptureLifecycle::refresh() {
  if (state_ == State::off || state_ == State::unavailable) {
    return state_;
  }
  if (capture_->running()) {
    state_ = capture_->hasReceivedInput() ? State::forwarding : State::waiting;
  } else {
    capture_->stop();
    state_ = State::unavailable;
  }
  return state_;
}

}  // namespace vesk::media
