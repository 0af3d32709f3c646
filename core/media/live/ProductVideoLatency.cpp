/*
 * Builds the text form of the latency constants that WebRTC field trials take, in one map that
 * lasts until the process exits, so a caller may hold the reference.
 */
#include "core/media/live/ProductVideoLatency.h"

namespace vesk::media {

const std::map<std::string, std::string>& productVideoFieldTrials() {
  using namespace ProductVideoLatency;
  static const std::map<std::string, std::string> trials{
      {"WebRTC-Video-Pacing", "max_delay:" + std::to_string(pacingMaxDelayMilliseconds) + "ms"},
      {"WebRTC-ForceSendPlayoutDelay", "min_ms:" + std::to_string(minimumPlayoutDelayMilliseconds) +
                                           ",max_ms:" + std::to_string(maximumPlayoutDelayMilliseconds)},
  };
  return trials;
}

}  // namespace vesk::media
