/*
 * Chooses which auxiliary codecs go with a set of primary ones. The payload types of the primary
 * list are gathered as text first, then each capability is tested against that set.
 */
#include "Vesk_Desktop_Host/capture/VideoCodecPreferences.h"

#include <algorithm>
#include <cctype>

namespace vesk::host::VideoCodecPreferences {
namespace {

std::string lowered(const std::string& text) {
  std::string result = text;
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

}  // namespace

bool keepsAuxiliaryCodec(const platform::webrtc::RtpCodecCapability& capability,
                         const std::set<std::string>& payloadTypes) {
  const std::string name = lowered(capability.name);
  if (name == "rtx") {
    const auto apt = capability.parameters.find("apt");
    // With payload types {"96"}, an apt of "96" is kept and "97" is dropped.
    return apt == capability.parameters.end() || payloadTypes.contains(apt->second);
  }
  return name == "red" || name == "ulpfec" || name == "flexfec-03";
}

std::vector<platform::webrtc::RtpCodecCapability> makeVideoCodecPreferences(
    const std::vector<platform::webrtc::RtpCodecCapability>& all,
    const std::vector<platform::webrtc::RtpCodecCapability>& primary) {
  std::set<std::string> payloadTypes;
  for (const auto& capability : primary) {
    if (capability.preferredPayloadType) payloadTypes.insert(std::to_string(*capability.preferredPayloadType));
  }
  std::vector<platform::webrtc::RtpCodecCapability> result;
  // Walking `all` keeps its order, and repeated entries stay repeated.
  for (const auto& capability : all) {
    if (keepsAuxiliaryCodec(capability, payloadTypes)) result.push_back(capability);
  }
  return result;
}

}  // namespace vesk::host::VideoCodecPreferences
