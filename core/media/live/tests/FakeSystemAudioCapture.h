#pragma once

#include <string>
#include <vector>

#include "core/media/live/SystemAudioCapturing.h"

namespace vesk::media {

// A capture backend that records every member it is asked for, in order. `start` succeeds or
// fails as scripted and, like the real backend, leaves it running on success; `stop` clears both
// flags. Tests flip `isRunning` and `receivedInput` to play the capture's own threads.
class FakeSystemAudioCapture : public SystemAudioCapturing {
 public:
  bool running() const override {
    calls.push_back("running");
    return isRunning;
  }
  bool hasReceivedInput() const override {
    calls.push_back("hasReceivedInput");
    return receivedInput;
  }
  bool start() override {
    calls.push_back("start");
    isRunning = startSucceeds;
    return startSucceeds;
  }
  void stop() override {
    calls.push_back("stop");
    isRunning = false;
    receivedInput = false;
  }

  bool startSucceeds = true;
  bool isRunning = false;
  bool receivedInput = false;
  mutable std::vector<std::string> calls;
};

}  // namespace vesk::media
