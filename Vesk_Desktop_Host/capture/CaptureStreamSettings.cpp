/*
 * Turns a stream plan into a capture configuration and returns the error from `validate` in its
 * place when the settings do not pass.
 */
#include "Vesk_Desktop_Host/capture/CaptureStreamSettings.h"

namespace vesk::host::CaptureStreamSettings {

bool pacesDelivery(const media::VideoStreamPlan& plan) {
  return plan.profile == media::VideoStreamProfile::retina && plan.maximumFPS == 60;
}

std::int64_t effectiveCaptureRate(const media::VideoStreamPlan& plan) {
  // A retina plan with a maximum of 60 is captured at 120; a retina plan at 30 keeps 30, and a
  // balanced plan at 60 keeps 60.
  return pacesDelivery(plan) ? 120 : plan.maximumFPS;
}

runtime::Result<platform::capture::CaptureStreamConfiguration, platform::capture::CaptureError> streamConfiguration(
    const media::VideoStreamPlan& plan) {
  platform::capture::CaptureStreamConfiguration configuration;
  configuration.width = plan.captureSize.width;
  configuration.height = plan.captureSize.height;
  configuration.framesPerSecond = effectiveCaptureRate(plan);
  configuration.queueDepth = plan.queueDepth;
  configuration.showsCursor = false;
  configuration.capturesAudio = false;
  if (auto invalid = configuration.validate()) return runtime::fail(*invalid);
  return configuration;
}

}  // namespace vesk::host::CaptureStreamSettings
