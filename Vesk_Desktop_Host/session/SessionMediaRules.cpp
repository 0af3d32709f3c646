/*
 * Turns codec lists, display sizes, stream plans and bit-rate budgets into the values a session
 * hands to the WebRTC stack. Codecs are filtered and ranked first, and the ranked list then
 * decides which retransmission entries may follow it. Sizes and rates are limited before they are
 * narrowed or compared. The last part works out the H.264 level a plan needs and writes it into
 * the text of an offer without moving any byte. Results depend on the arguments alone, so the
 * order of calls matters only where one result feeds another.
 */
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

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7f can be.
std::string lowercased(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool namedIgnoringCase(std::string_view name, std::string_view wanted) { return lowercased(name) == lowercased(wanted); }

// Accepts a value only when the whole text is a number that fits RTP's seven-bit payload type.
// "96" gives 96, while "96x", "-1", "128" and an empty or missing entry give none. A number too
// large for long is returned by strtol as its maximum and so fails the range check too.
std::optional<int> payloadTypeParameter(const RtpCodecCapability& codec, const char* key) {
  const auto found = codec.parameters.find(key);
  if (found == codec.parameters.end() || found->second.empty()) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(found->second.c_str(), &end, 10);
  if (*end != '\0' || value < 0 || value > 127) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

// The prefix test covers two bytes for the top rank: "640C1F" ranks 3, but "640032" ranks 1
// although it also begins with 64. A codec without the parameter ranks 1 as well.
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
  // A ranked codec without a preferred payload type adds nothing here, so no "rtx" entry can be
  // matched to it below.
  std::set<int> h264PayloadTypes;
  for (const auto& codec : rankedH264) {
    if (codec.preferredPayloadType) h264PayloadTypes.insert(*codec.preferredPayloadType);
  }
  std::vector<RtpCodecCapability> preferences = rankedH264;
  for (const auto& codec : allVideo) {
    const std::string name = lowercased(codec.name);
    if (name == "rtx") {
      // Retransmission for another codec, or with an unreadable "apt", is left out: with H.264 on
      // 96 and 98, an "rtx" with apt=98 stays and one with apt=100 goes.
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
    // An H.264 codec without the parameter is skipped, so the result can be shorter than the list
    // of H.264 codecs.
    if (found != codec.parameters.end()) ids.push_back(found->second);
  }
  return ids;
}

media::VideoPixelSize sourcePixelSize(const SessionDisplay& display) {
  const auto pointWidth = static_cast<std::int64_t>(display.pointerFrame.width);
  const auto pointHeight = static_cast<std::int64_t>(display.pointerFrame.height);
  if (!display.pixelWidth || !display.pixelHeight) return {pointWidth, pointHeight};
  std::int64_t width = *display.pixelWidth;
  std::int64_t height = *display.pixelHeight;
  // A mode may be listed unrotated while the desktop frame is turned: a 2560x1600 mode on an
  // 800x1280 frame gives 1600x2560. A square side pair counts as landscape in both tests.
  const bool modePortrait = width < height;
  const bool displayPortrait = display.pointerFrame.width < display.pointerFrame.height;
  if (modePortrait != displayPortrait) std::swap(width, height);
  return {width, height};
}

media::VideoStreamPlan stabilisedVideoStreamPlan(const media::VideoStreamPlan& plan,
                                                 const std::optional<media::VideoStreamPlan>& previous) {
  if (!previous || previous->maximumFPS != plan.maximumFPS || previous->queueDepth != plan.queueDepth) return plan;
  // Strictly within 8 pixels: at most 7 apart on each side.
  if (!plan.captureSize.isClose(previous->captureSize, 8)) return plan;
  // Only the capture size is taken over; bit rates and the other fields are the new plan's. With
  // 1920x1200 before, 1924x1204 becomes 1920x1200 again, while 1928x1200 is 8 apart and passes
  // unchanged.
  media::VideoStreamPlan stabilised = plan;
  stabilised.captureSize = previous->captureSize;
  return stabilised;
}

int clampedBitrate(std::int64_t bps) {
  return static_cast<int>(std::clamp<std::int64_t>(bps, 0, std::numeric_limits<int>::max()));
}

void applyVideoEncodings(platform::webrtc::RtpParameters& parameters, const media::VideoEncoderBitrateBudget& budget,
                         const media::VideoStreamPlan& plan) {
  // With several encodings, every one gets the full budget; it is not divided among them.
  for (auto& encoding : parameters.encodings) {
    encoding.minBitrateBps = clampedBitrate(budget.minimum);
    encoding.maxBitrateBps = clampedBitrate(budget.maximum);
    encoding.maxFramerate = static_cast<double>(plan.maximumFPS);
    encoding.scaleResolutionDownBy = 1.0;
    encoding.bitratePriority = 1.0;
    encoding.networkPriority = platform::webrtc::NetworkPriority::medium;
  }
  // Any policy other than maintainFramerate ends up as maintainResolution.
  parameters.degradationPreference = plan.degradationPolicy == media::VideoDegradationPolicy::maintainFramerate
                                         ? platform::webrtc::DegradationPreference::maintainFramerate
                                         : platform::webrtc::DegradationPreference::maintainResolution;
}

std::int64_t estimatorMinimumBitrateBps(const media::VideoEncoderBitrateBudget& budget) {
  // Both branches meet at 500'000, so the floor does not jump: a minimum of 1'000'000 halves to
  // exactly that, and 6'000'000 gives 3'000'000. A maximum of 300'000 pulls the result down to
  // 300'000.
  const std::int64_t floor = budget.minimum > 999'999 ? budget.minimum / 2 : 500'000;
  return std::min(budget.maximum, floor);
}

}  // namespace vesk::host

namespace vesk::host {
namespace {

// One level's limits. The idc is ten times the level number, so 0x1f is 31, level 3.1.
struct H264Level {
  int idc;
  std::int64_t maxMacroblocksPerSecond;
  std::int64_t maxFrameMacroblocks;
};

// The frame-size and processing-rate limits of the levels a host stream can need, in order.
constexpr H264Level kH264Levels[] = {
    {0x1f, 108'000, 3'600},   {0x20, 216'000, 5'120},   {0x28, 245'760, 8'192},     {0x29, 245'760, 8'192},
    {0x2a, 522'240, 8'704},   {0x32, 589'824, 22'080},  {0x33, 983'040, 36'864},    {0x34, 2'073'600, 36'864},
};

std::string lowerText(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The line without its "\r" (when the document separates lines with CRLF).
std::string_view lineContent(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Calls `visit` with each line (without its line feed) and its offset in `sdp`.
template <class F>
void forEachLine(std::string_view sdp, F visit) {
  std::size_t start = 0;
  while (start < sdp.size()) {
    const std::size_t end = sdp.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? sdp.size() : end;
    visit(sdp.substr(start, stop - start), start);
    // Steps over the line feed. A line feed at the very end therefore yields no extra empty line,
    // and text without one still has its last line visited.
    start = stop + 1;
  }
}

}  // namespace

int h264LevelIdc(const media::VideoPixelSize& size, std::int64_t fps) {
  // Partly filled macroblocks count whole: 1080 rows make 68, not 67.5. Sizes and rates below 1
  // count as 1, which keeps the products positive.
  const std::int64_t widthMacroblocks = (std::max<std::int64_t>(size.width, 1) + 15) / 16;
  const std::int64_t heightMacroblocks = (std::max<std::int64_t>(size.height, 1) + 15) / 16;
  const std::int64_t frame = widthMacroblocks * heightMacroblocks;
  const std::int64_t rate = frame * std::max<std::int64_t>(fps, 1);
  // The table rises, so the first fit is the lowest. 1920x1080 at 60 is 120 * 68 = 8160
  // macroblocks and 489'600 a second: the frame fits 0x28, but the rate needs 0x2a.
  for (const H264Level& level : kH264Levels) {
    // A side may not exceed sqrt(8 * MaxFS) macroblocks.
    const std::int64_t longest = std::max(widthMacroblocks, heightMacroblocks);
    if (frame <= level.maxFrameMacroblocks && rate <= level.maxMacroblocksPerSecond &&
        longest * longest <= 8 * level.maxFrameMacroblocks) {
      return level.idc;
    }
  }
  return kH264Levels[std::size(kH264Levels) - 1].idc;
}

// Two passes are needed because a format line can stand before the rtpmap line that names its
// codec.
std::string coverH264SendLevel(std::string_view sdp, const media::VideoStreamPlan& plan) {
  const int needed = h264LevelIdc(plan.captureSize, plan.maximumFPS);
  // First the H.264 payload types of the video sections, then their format lines.
  std::set<std::string> h264;
  bool video = false;
  forEachLine(sdp, [&](std::string_view raw, std::size_t) {
    const std::string_view line = lineContent(raw);
    if (line.starts_with("m=")) video = line.starts_with("m=video ");
    if (!video || !line.starts_with("a=rtpmap:")) return;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return;
    // The 9 is the length of "a=rtpmap:", so "a=rtpmap:96 H264/90000" stores "96".
    if (lowerText(line.substr(space + 1)).starts_with("h264/")) h264.insert(std::string(line.substr(9, space - 9)));
  });
  std::string out(sdp);
  // The first pass leaves the flag at the state of the last section, so it is cleared before the
  // text is read again.
  video = false;
  forEachLine(sdp, [&](std::string_view raw, std::size_t offset) {
    const std::string_view line = lineContent(raw);
    if (line.starts_with("m=")) video = line.starts_with("m=video ");
    if (!video || !line.starts_with("a=fmtp:")) return;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || !h264.contains(std::string(line.substr(7, space - 7)))) return;
    // Lower case is for the search alone. The copy has the same length, so a position found in it
    // is valid in the line and, with `offset` added, in `out`.
    const std::string lowered = lowerText(line);
    constexpr std::string_view kKey = "profile-level-id=";
    const std::size_t key = lowered.find(kKey, space);
    if (key == std::string::npos) return;
    const std::size_t value = key + kKey.size();
    if (value + 6 > line.size()) return;
    const std::string hex(line.substr(value, 6));
    if (!std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); })) return;
    // The last two of the six digits are the level: "640c1f" reads as 0x1f. When 0x2a is needed it
    // becomes "640c2a", and the four profile digits stay.
    const int level = static_cast<int>(std::strtol(hex.substr(4).c_str(), nullptr, 16));
    if (level >= needed) return;
    static constexpr char kDigits[] = "0123456789abcdef";
    // One character replaces one character, so the offsets of later lines, which are counted in
    // `sdp`, still fit `out`.
    out[offset + value + 4] = kDigits[(needed >> 4) & 0xf];
    out[offset + value + 5] = kDigits[needed & 0xf];
  });
  return out;
}

}  // namespace vesk::host
