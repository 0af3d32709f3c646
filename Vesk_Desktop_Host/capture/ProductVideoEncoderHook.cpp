/*
 * Passes each requested encoder bit rate through the shared latency scaling, and hands the hook
 * out as a shared pointer to its base type.
 */
#include "Vesk_Desktop_Host/capture/ProductVideoEncoderHook.h"

#include "core/media/live/ProductVideoLatency.h"

namespace vesk::host {

std::uint32_t ProductVideoEncoderHook::encoderBitrate(std::uint32_t requested) const {
  return media::ProductVideoLatency::scaledEncoderBitrate(requested);
}

std::shared_ptr<platform::webrtc::VideoEncoderHook> ProductVideoEncoderHook::make() {
  return std::make_shared<ProductVideoEncoderHook>();
}

}  // namespace vesk::host
