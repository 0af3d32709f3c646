#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/ThreadAnnotations.h"
#include "platform/audio/SystemOutputTap.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace vesk::platform::audio {

// Taps the default sink's monitor source of a PulseAudio server (PipeWire's pulse server speaks
// the same protocol). The recording stream is stereo (the server down- or up-mixes) at the sink's
// own rate and sample format, so a change of the sink's sample spec, or a new default sink, is a
// new tap format: the stream is made again and `onFormat` reports it.
//
// libpulse's asynchronous API runs on its own thread (a threaded main loop) from `start` to
// `stop`; every callback of `TapCallbacks` comes from that thread. The server is found as every
// PulseAudio client finds it (PULSE_SERVER, the user's runtime directory); it is never spawned.
class PulseAudioMonitorTap final : public SystemOutputTap {
 public:
  // `connectTimeout` bounds each wait of `start` on the server.
  explicit PulseAudioMonitorTap(std::chrono::milliseconds connectTimeout = std::chrono::milliseconds(2'000));
  ~PulseAudioMonitorTap() override;
  PulseAudioMonitorTap(const PulseAudioMonitorTap&) = delete;
  PulseAudioMonitorTap& operator=(const PulseAudioMonitorTap&) = delete;

  runtime::Result<void, TapError> start(TapCallbacks callbacks) override;
  void stop() override;

  // The sink tapped now ("" when not running), for logs and tests.
  std::string tappedSink() const;

 private:
  struct Loop;
  std::chrono::milliseconds connectTimeout_;
  std::unique_ptr<Loop> loop_;  // present while running; touched by start and stop only
};

}  // namespace vesk::platform::audio
