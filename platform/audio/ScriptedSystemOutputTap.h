#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/audio/SystemOutputTap.h"

namespace vesk::platform::audio {

// An in-memory tap for tests. `start` reports `format` (or fails with the queued error) and the
// test plays the tap's thread: it hands buffers, format changes and the tap's end to the
// callbacks on its own thread, through the calls below. Counts starts and stops.
class ScriptedSystemOutputTap final : public SystemOutputTap {
 public:
  runtime::Result<void, TapError> start(TapCallbacks callbacks) override;
  void stop() override;

  // The format the next `start` reports.
  TapFormat format{TapSampleFormat::f32, 48'000, 2, 8};
  // The next `start` fails with it (once).
  void failNextStart(TapError error) { nextError_ = std::move(error); }

  bool running() const { return running_; }
  int starts() const { return starts_; }
  int stops() const { return stops_; }

  // --- The tap's thread, played by the test; each does nothing unless running ---
  void deliver(const void* data, std::size_t byteSize);
  // `frames` frames of silence in the current format.
  void deliverFrames(int frames);
  void changeFormat(TapFormat next);
  void endByItself();

 private:
  TapCallbacks callbacks_;
  std::optional<TapError> nextError_;
  std::vector<std::byte> silence_;
  bool running_ = false;
  int starts_ = 0;
  int stops_ = 0;
};

}  // namespace vesk::platform::audio
