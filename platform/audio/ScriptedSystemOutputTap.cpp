/*
 * Calls the stored callbacks synchronously, inside the caller's own call and without a lock. A
 * successful `start` stores them and reports `format` before it returns; after that `running_`
 * gates each delivery.
 */
#include "platform/audio/ScriptedSystemOutputTap.h"

#include <utility>

namespace vesk::platform::audio {

runtime::Result<void, TapError> ScriptedSystemOutputTap::start(TapCallbacks callbacks) {
  ++starts_;
  // A queued error is used up before anything is stored; the attempt still counts in `starts_`.
  if (nextError_) {
    TapError error = std::move(*nextError_);
    nextError_.reset();
    return runtime::fail(std::move(error));
  }
  callbacks_ = std::move(callbacks);
  running_ = true;
  if (callbacks_.onFormat) callbacks_.onFormat(format);
  return {};
}

void ScriptedSystemOutputTap::stop() {
  ++stops_;
  running_ = false;
  callbacks_ = {};
}

void ScriptedSystemOutputTap::deliver(const void* data, std::size_t byteSize) {
  if (running_ && callbacks_.onBuffer) callbacks_.onBuffer(TapBuffer{data, byteSize});
}

void ScriptedSystemOutputTap::deliverFrames(int frames) {
  silence_.assign(static_cast<std::size_t>(frames) * static_cast<std::size_t>(format.bytesPerFrame), std::byte{0});
  deliver(silence_.data(), silence_.size());
}

void ScriptedSystemOutputTap::changeFormat(TapFormat next) {
  format = next;
  if (running_ && callbacks_.onFormat) callbacks_.onFormat(format);
}

void ScriptedSystemOutputTap::endByItself() {
  if (!running_) return;
  // Cleared before the callback, so a `deliver` made from inside it does nothing.
  running_ = false;
  if (callbacks_.onEnded) callbacks_.onEnded();
}

}  // namespace vesk::platform::audio
