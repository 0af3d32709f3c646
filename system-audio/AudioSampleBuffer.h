#pragma once

#include <cstdint>

namespace vesk::host {

// Linear PCM sample formats the system-audio device converts from.
enum class AudioSampleFormat { s16, s32, f32 };

// One borrowed buffer of interleaved linear PCM from the audio capture; valid for the call it
// is handed to.
struct AudioSampleBuffer {
  AudioSampleFormat format = AudioSampleFormat::s16;
  int sampleRate = 0;
  int channels = 0;
  int frames = 0;
  const void* data = nullptr;
};

// The stream format of a buffer: a change of it rebuilds the converter.
struct AudioStreamFormat {
  AudioSampleFormat format = AudioSampleFormat::s16;
  int sampleRate = 0;
  int channels = 0;

  bool operator==(const AudioStreamFormat&) const = default;
};

}  // namespace vesk::host
