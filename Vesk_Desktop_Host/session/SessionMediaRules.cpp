#include "Vesk_Desktop_Host/session/SessionMediaRules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <set>
#include <string_view>

namespace vesk::host {
namespace {

using platform::webrtc::RtpCodecCapability;

std::string lowercased(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool namedIgnoringCase(std::string_view name, std::string_view wanted) { return lowercased(name) == lowercased(wanted); }

std::optional<int> payloadTypeParameter(const RtpCodecCapability& codec, const char* key) {
  const auto found = codec.parameters.find(key);
  if (found == codec.parameters.end() || found->second.empty()) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(found->second.c_str(), &end, 10);
  if (*end != '\0' || value < 0 || value > 127) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

int h264ProfilePreferenceRank(const RtpCodecCapability& codec) {
  const auto found = codec.parameters.find("profile-level-id");
  const std::string id = found == codec.parameters.end() ? std::string() : lowercased(found->second);
  if (id.starts_with("640c")) return 3;
  if (id.starts_with("4d")) return 2;
  return 1;
}

std::vector<RtpCodecCapability> rankedH264Codecs(const std::vector<RtpCodecCapability>& capabilities) {
  std::vector<RtpCodecCapability> h264;
  for (const auto& codec : capabilities) {
    if (namedIgnoringCase(codec.name, "H264")) h264.push_back(codec);
  }
  std::stable_sort(h264.begin(), h264.end(), [](const RtpCodecCapability& a, const RtpCodecCapability& b) {
    return h264ProfilePreferenceRank(a) > h264ProfilePreferenceRank(b);
  });
  return h264;
}

std::vector<RtpCodecCapability> makeVideoCodecPreferences(const std::vector<RtpCodecCapability>& allVideo,
                                                          const std::vector<RtpCodecCapability>& rankedH264) {
  std::set<int> h264PayloadTypes;
  for (const auto& codec : rankedH264) {
    if (codec.preferredPayloadType) h264PayloadTypes.insert(*codec.preferredPayloadType);
  }
  std::vector<RtpCodecCapability> preferences = rankedH264;
  for (const auto& codec : allVideo) {
    const std::string name = lowercased(codec.name);
    if (name == "rtx") {
      const auto apt = payloadTypeParameter(codec, "apt");
      if (apt && h264PayloadTypes.contains(*apt)) preferences.push_back(codec);
    } else if (name == "red" || name == "ulpfec" || name == "flexfec-03") {
      preferences.push_back(codec);
    }
  }
  return preferences;
}

std::vector<std::string> negotiatedH264ProfileLevelIDs(const platform::webrtc::RtpParameters& parameters) {
  std::vector<std::string> ids;
  for (const auto& codec : parameters.codecs) {
    if (!namedIgnoringCase(codec.name, "H264")) continue;
    const auto found = codec.parameters.find("profile-level-id");
    if (found != codec.parameters.end()) ids.push_back(found->second);
  }
  return ids;
}

media::VideoPixelSize sourcePixelSize(const CaptureDisplay& display) {
  const auto pointWidth = static_cast<std::int64_t>(display.widthPoints);
  const auto pointHeight = static_cast<std::int64_t>(display.heightPoints);
  if (!display.modePixelWidth || !display.modePixelHeight) return {pointWidth, pointHeight};
  std::int64_t width = *display.modePixelWidth;
  std::int64_t height = *display.modePixelHeight;
  const bool modePortrait = width < height;
  const bool displayPortrait = display.widthPoints < display.heightPoints;
  if (modePortrait != displayPortrait) std::swap(width, height);
  return {width, height};
}

media::VideoStreamPlan stabilisedVideoStreamPlan(const media::VideoStreamPlan& plan,
                                                 const std::optional<media::VideoStreamPlan>& previous) {
  if (!previous || previous->maximumFPS != plan.maximumFPS || previous->queueDepth != plan.queueDepth) return plan;
  // Strictly within 8 pixels: at most 7 apart on each side.
  if (!plan.captureSize.isClose(previous->captureSize, 8)) return plan;
  media::VideoStreamPlan stabilised = plan;
  stabilised.captureSize = previous->captureSize;
  return stabilised;
}

int clampedBitrate(std::int64_t bps) {
  return static_cast<int>(std::clamp<std::int64_t>(bps, 0, std::numeric_limits<int>::max()));
}

void applyVideoEncodings(platform::webrtc::RtpParameters& parameters, const media::VideoEncoderBitrateBudget& budget,
                         const media::VideoStreamPlan& plan) {
  for (auto& encoding : parameters.encodings) {
    encoding.minBitrateBps = clampedBitrate(budget.minimum);
    encoding.maxBitrateBps = clampedBitrate(budget.maximum);
    encoding.maxFramerate = static_cast<double>(plan.maximumFPS);
    encoding.scaleResolutionDownBy = 1.0;
    encoding.bitratePriority = 1.0;
    encoding.networkPriority = platform::webrtc::NetworkPriority::medium;
  }
  parameters.degradationPreference = plan.degradationPolicy == media::VideoDegradationPolicy::maintainFramerate
                                         ? platform::webrtc::DegradationPreference::maintainFramerate
                                         : platform::webrtc::DegradationPreference::maintainResolution;
}

std::int64_t estimatorMinimumBitrateBps(const media::VideoEncoderBitrateBudget& budget) {
  const std::int64_t floor = budget.minimum > 999'999 ? budget.minimum / 2 : 500'000;
  return std::min(budget.maximum, floor);
}

}  // namespace vesk::host
