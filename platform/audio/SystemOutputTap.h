#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/runtime/Result.h"

namespace vesk::platform::audio {

// Sample formats a tap can deliver, interleaved.
enum class TapSampleFormat { s16, s32, f32 };

// The format of the tapped stream. Anything may arrive here, also what the reader cannot use (a
// 192 kHz or three-channel output): judging it is the reader's business.
struct TapFormat {
  TapSampleFormat sampleFormat = TapSampleFormat::f32;
  int sampleRate = 0;
  int channels = 0;
  int bytesPerFrame = 0;

  friend bool operator==(const TapFormat&, const TapFormat&) = default;
};

// One buffer of tapped audio in the format last reported; borrowed for the call it is handed to.
struct TapBuffer {
  const void* data = nullptr;
  std::size_t byteSize = 0;
};

// What the reader hears from a tap, all on the tap's own thread, one call at a time.
struct TapCallbacks {
  // The tapped stream's format: once before the first buffer and again after each change (the
  // output device or its format changed).
  std::function<void(const TapFormat&)> onFormat;
  std::function<void(const TapBuffer&)> onBuffer;
  // The tap stopped by itself (the audio server went away or the stream failed); nothing more
  // arrives until the next `start`.
  std::function<void()> onEnded;
};

// Why a tap did not start. The reader reports all of them the same way (audio unavailable); the
// kinds tell the log what to fix.
enum class TapErrorKind {
  serverUnavailable,  // no audio server answers
  noOutputDevice,     // the server has no default output to tap
  streamFailed,       // the server refused the recording stream
  timedOut,           // the server did not answer in time
};

struct TapError {
  TapErrorKind kind = TapErrorKind::serverUnavailable;
  std::string message;  // for logs
};

const char* tapErrorKindName(TapErrorKind kind);

// A tap on the system's sound output: everything the computer plays, as stereo PCM, without
// taking it away from the local speakers (muting the local output while tapped is not possible
// here). Made once and started and stopped any number of times.
//
// Threads: `start` and `stop` from one control thread (the main thread); callbacks on the tap's
// own thread. `stop` returns only when no callback runs any more and none will.
class SystemOutputTap {
 public:
  virtual ~SystemOutputTap() = default;

  // Taps the default output; `onFormat` has been called once before it returns success. A
  // failure leaves nothing running. Starting a running tap restarts it.
  virtual runtime::Result<void, TapError> start(TapCallbacks callbacks) = 0;
  // Harmless when not running.
  virtual void stop() = 0;
};

}  // namespace vesk::platform::audio
