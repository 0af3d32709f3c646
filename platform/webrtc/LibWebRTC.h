#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/Executor.h"
#include "core/runtime/Result.h"
#include "platform/webrtc/AudioCaptureDevice.h"
#include "platform/webrtc/AudioPlayoutSink.h"
#include "platform/webrtc/PeerConnectionFactory.h"
#include "platform/webrtc/VideoEncoderHook.h"
#include "platform/webrtc/WebRTCTypes.h"

// Entry points of the real WebRTC backend. Only this header is needed to build on the stack;
// its headers stay inside the backend's sources.
namespace vesk::platform::webrtc {

struct LibWebRTCFactoryOptions {
  // Where completions and events are delivered (the main thread). Must outlive the factory and
  // everything it makes.
  runtime::Executor* executor = nullptr;
  // Wraps every stock video encoder; none leaves the stock encoders as they are.
  std::shared_ptr<VideoEncoderHook> encoderHook;
  // The device the stack records audio from; none gives a silent device.
  std::shared_ptr<AudioCaptureDevice> audioDevice;
  // The stack ignores the loopback interface by default. A test that runs in a network
  // namespace with only loopback turns this on; the product never does.
  bool allowLoopback = false;
  // Where received audio is played out; none plays nothing (and decodes nothing).
  std::shared_ptr<AudioPlayoutSink> audioPlayout;
  // Where each video frame's times on its way through the sender are written (see
  // libwebrtc/LibWebRTCFrameTrace.h); empty writes none. A path that cannot be written is
  // logged and traces nothing.
  std::string frameTracePath;
  // The H.264 level (level_idc: 31 for 3.1, 52 for 5.2) this side says its decoders take; 0 keeps
  // the stock decoders' own (3.1). A sender that honours the answer caps its bit rate by it.
  int h264DecodeLevelIdc = 0;
};

// Whether `levelIdc` is an H.264 level_idc: 10 for 1.0, 11 for 1.1, ... 52 for 5.2.
bool isH264LevelIdc(int levelIdc);

// Initialises the stack's TLS support; later calls do nothing. Thread-safe.
void initializeWebRTCTls();

// Installs field trials ("name" → "value") into the stack. The stack accepts one installation
// per process: the first call installs and answers true, later calls change nothing and answer
// false. Thread-safe. Call before the first factory is made.
bool installFieldTrials(const std::vector<std::pair<std::string, std::string>>& trials);
// The field-trial text installed by `installFieldTrials` ("Name/Value/..."), empty before.
std::string installedFieldTrials();

// A factory on the stack with its own network, worker and signalling threads, the stock H.264
// decoders, the Opus audio codecs and the given encoder hook and audio device.
runtime::Result<std::shared_ptr<PeerConnectionFactory>, WebRTCError> createLibWebRTCPeerConnectionFactory(
    const LibWebRTCFactoryOptions& options);

}  // namespace vesk::platform::webrtc
