/*
 * Copies the product's field trials into name and value strings and installs them once.
 */
#include "Vesk_Desktop_Host/capture/VideoFieldTrials.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/media/live/ProductVideoLatency.h"
#include "platform/webrtc/LibWebRTC.h"

namespace vesk::host {

void installVideoFieldTrials() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished, so each returns with the
  // installation done.
  std::call_once(once, [] {
    std::vector<std::pair<std::string, std::string>> trials;
    for (const auto& [name, value] : media::productVideoFieldTrials()) trials.emplace_back(name, value);
    (void)platform::webrtc::installFieldTrials(trials);
  });
}

}  // namespace vesk::host
