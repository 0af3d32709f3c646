/*
 * Reduces one report's flat object list to a single sample in several passes: pick the candidate
 * pair in use, classify its route from both candidates, group the video stream objects by
 * direction, then split each direction into primary and repair streams by codec. Most totals come
 * from one direction only, the outbound one as soon as any outbound video exists. The intermediate
 * lists and pointers refer into the caller's report, so none of them may outlive the call; what
 * goes into the sample is copied.
 */
#include "platform/webrtc/StatisticsReportParser.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace vesk::platform::webrtc {
namespace {

using ObjectList = std::vector<const StatsObject*>;

// Either member is enough. An absent member compares unequal to the text, so an object that
// carries neither is not video.
bool isVideo(const StatsObject& object) {
  return object.string("kind") == "video" || object.string("mediaType") == "video";
}

// Sum of a double member over the objects that carry it as a number; absent when none does or
// when the sum is not finite.
std::optional<double> sumDouble(const ObjectList& list, std::string_view name) {
  // Keeps "no object has it" apart from a genuine total of 0.
  bool any = false;
  double sum = 0;
  for (const StatsObject* object : list) {
    if (const auto value = object->number(name)) {
      any = true;
      sum += *value;
    }
  }
  if (!any || !std::isfinite(sum)) return std::nullopt;
  return sum;
}

// Sum of an unsigned 64-bit member; absent when no object carries it or the sum overflows.
std::optional<std::uint64_t> sumUnsigned(const ObjectList& list, std::string_view name) {
  bool any = false;
  std::uint64_t sum = 0;
  for (const StatsObject* object : list) {
    if (const auto value = object->unsigned64(name)) {
      any = true;
      // The builtin stores the wrapped sum when it overflows, so the function must leave here
      // rather than go on adding.
      if (__builtin_add_overflow(sum, *value, &sum)) return std::nullopt;
    }
  }
  if (!any) return std::nullopt;
  return sum;
}

// Joins the ids in sorted order, so the same set of streams gives the same text whatever order the
// report lists them in: "b" then "a" gives "a,b". An empty list has no identity.
std::optional<std::string> streamIdentity(const ObjectList& list) {
  if (list.empty()) return std::nullopt;
  std::vector<std::string> ids;
  ids.reserve(list.size());
  for (const StatsObject* object : list) ids.push_back(object->id);
  std::sort(ids.begin(), ids.end());
  std::string joined;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) joined += ',';
    joined += ids[i];
  }
  return joined;
}

// Both the id and the type must match; an object with the right id but another type is passed
// over. The result points into `objects`.
const StatsObject* findCandidate(const std::vector<StatsObject>& objects, const std::optional<std::string>& id,
                                 std::string_view type) {
  if (!id) return nullptr;
  for (const StatsObject& object : objects) {
    if (object.id == *id && object.type == type) return &object;
  }
  return nullptr;
}

// An absent type matches none of the three, so a missing candidate never counts as direct.
bool isDirectCandidateType(const std::optional<std::string>& type) {
  return type == "host" || type == "srflx" || type == "prflx";
}

struct StreamParts {
  ObjectList primary;
  ObjectList repair;
};

// Only a codec found in the map and recognised as repair moves a stream to `repair`. A stream
// whose codec is unknown counts as primary, and report order is kept within each list.
StreamParts split(const ObjectList& list, const std::map<std::string, std::string>& codecs) {
  StreamParts parts;
  for (const StatsObject* object : list) {
    const std::string codecID = object->string("codecId").value_or(std::string());
    const auto codec = codecs.find(codecID);
    const bool repair = codec != codecs.end() && isRepairMIMEType(codec->second);
    (repair ? parts.repair : parts.primary).push_back(object);
  }
  return parts;
}

}  // namespace

bool isRepairMIMEType(std::string_view mimeType) {
  std::string lower(mimeType);
  // The lambda takes an unsigned char because `std::tolower` is undefined for negative values,
  // which a plain char may hold.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The last non-empty piece between slashes; the whole text when there is no slash.
  std::string last;
  // For "video/rtx" the pieces are [0,5) and [6,9), then start becomes 10 and the loop ends with
  // "rtx". With a trailing slash the final piece is empty and "rtx" is kept.
  std::size_t start = 0;
  while (start <= lower.size()) {
    const std::size_t end = std::min(lower.find('/', start), lower.size());
    if (end > start) last = lower.substr(start, end - start);
    start = end + 1;
  }
  return last == "rtx" || last == "red" || last == "ulpfec" || last == "flexfec" || last == "flexfec-03";
}

WebRTCSessionStats parseStatisticsReport(const StatsReport& report) {
  WebRTCSessionStats stats;
  stats.sampleTimestampMicroseconds = report.timestampMicroseconds;
  const std::vector<StatsObject>& objects = report.objects;

  // Only the first transport names the selected pair; a later transport is never consulted.
  std::optional<std::string> selectedPairID;
  // The search stops at the first transport even if it names no pair; the choice below then falls
  // back to nomination.
  for (const StatsObject& object : objects) {
    if (object.type == "transport") {
      selectedPairID = object.string("selectedCandidatePairId");
      break;
    }
  }

  const StatsObject* pair = nullptr;
  for (const StatsObject& object : objects) {
    if (object.type != "candidate-pair") continue;
    // A named pair is matched by id alone. If no object has that id there is no fallback to a
    // nominated pair, and the pair's fields stay absent.
    const bool matches = selectedPairID
                             ? object.id == *selectedPairID
                             : object.boolean("nominated") == true && object.string("state") == "succeeded";
    if (matches) {
      pair = &object;
      break;
    }
  }

  const StatsObject* local = nullptr;
  const StatsObject* remote = nullptr;
  if (pair != nullptr) {
    local = findCandidate(objects, pair->string("localCandidateId"), "local-candidate");
    remote = findCandidate(objects, pair->string("remoteCandidateId"), "remote-candidate");
    // The report gives seconds: 0.025 becomes 25 ms.
    if (const auto rtt = pair->number("currentRoundTripTime")) stats.roundTripTimeMilliseconds = *rtt * 1000;
    stats.availableOutgoingBitrateBps = pair->number("availableOutgoingBitrate");
    stats.selectedCandidatePairID = pair->id;
    stats.transportBytesSent = pair->unsigned64("bytesSent");
    stats.transportBytesReceived = pair->unsigned64("bytesReceived");
  }
  const auto localType = local != nullptr ? local->string("candidateType") : std::nullopt;
  const auto remoteType = remote != nullptr ? remote->string("candidateType") : std::nullopt;
  // A relay at either end makes the route `turn`, so this is tested before the direct types. A
  // present `localType` implies that `local` is not null, which makes the dereference below valid.
  // One direct end with the other unknown is not enough for `p2p`.
  if (localType == "relay") {
    stats.route = WebRTCSessionStats::Route::turn;
    stats.selectedLocalCandidateRelayProtocol = local->string("relayProtocol");
  } else if (remoteType == "relay") {
    stats.route = WebRTCSessionStats::Route::turn;
  } else if (isDirectCandidateType(localType) && isDirectCandidateType(remoteType)) {
    stats.route = WebRTCSessionStats::Route::p2p;
  } else {
    stats.route = WebRTCSessionStats::Route::unknown;
  }

  ObjectList outbound;
  ObjectList inbound;
  ObjectList remoteInbound;
  // Codec objects may come after the streams that refer to them, so the map is filled completely
  // before any split. `emplace` keeps the first entry when an id occurs twice.
  std::map<std::string, std::string> codecs;
  for (const StatsObject& object : objects) {
    if (object.type == "outbound-rtp" && isVideo(object)) outbound.push_back(&object);
    if (object.type == "inbound-rtp" && isVideo(object)) inbound.push_back(&object);
    if (object.type == "remote-inbound-rtp" && isVideo(object)) remoteInbound.push_back(&object);
    if (object.type == "codec") {
      if (auto mime = object.string("mimeType")) codecs.emplace(object.id, std::move(*mime));
    }
  }

  const StreamParts outboundParts = split(outbound, codecs);
  const StreamParts inboundParts = split(inbound, codecs);
  // One outbound video object is enough to make the sample describe sending, even if video is also
  // received. `parts` and `bytesMember` must follow the same choice, since the byte counters are
  // named differently in each direction.
  const bool sending = !outbound.empty();
  const StreamParts& parts = sending ? outboundParts : inboundParts;
  const char* bytesMember = sending ? "bytesSent" : "bytesReceived";

  // Values that cannot be summed, such as size or encoder name, come from one stream: the first
  // primary one. If every stream in the chosen direction is repair, its first stream stands in.
  const StatsObject* representative = nullptr;
  if (!parts.primary.empty()) {
    representative = parts.primary.front();
  } else if (!outbound.empty()) {
    representative = outbound.front();
  } else if (!inbound.empty()) {
    representative = inbound.front();
  }
  if (representative != nullptr) {
    stats.framesPerSecond = representative->number("framesPerSecond");
    stats.framesDropped = representative->unsigned64("framesDropped");
    stats.encoderImplementation = representative->string("encoderImplementation");
    stats.powerEfficientEncoder = representative->boolean("powerEfficientEncoder");
    stats.frameWidth = representative->unsigned32("frameWidth");
    stats.frameHeight = representative->unsigned32("frameHeight");
    stats.qualityLimitationReason = representative->string("qualityLimitationReason");
    if (const auto codecID = representative->string("codecId")) {
      if (const auto codec = codecs.find(*codecID); codec != codecs.end()) stats.codecMIMEType = codec->second;
    }
  }

  // Keeps the worst loss instead of a sum or average: 0.01 and 0.04 give 0.04. All remote video
  // reports take part, with no split into primary and repair.
  for (const StatsObject* object : remoteInbound) {
    if (const auto lost = object->number("fractionLost")) {
      if (!stats.packetLossFraction || *lost > *stats.packetLossFraction) stats.packetLossFraction = *lost;
    }
  }

  stats.targetBitrateBps = sumDouble(parts.primary, "targetBitrate");
  // Media and repair bytes are kept apart: primary streams of 900 and 100 bytes and a repair
  // stream of 50 give 1000 and 50. With no repair stream, `repairBytes` is absent, not 0.
  stats.mediaBytes = sumUnsigned(parts.primary, bytesMember);
  stats.repairBytes = sumUnsigned(parts.repair, bytesMember);
  stats.primaryVideoStreamIdentity = streamIdentity(parts.primary);
  stats.repairVideoStreamIdentity = streamIdentity(parts.repair);
  // Read from the outbound side regardless of `parts`, as are the other sender-only totals below.
  // When only receiving, that list is empty and they stay absent.
  stats.retransmittedBytes = sumUnsigned(outboundParts.primary, "retransmittedBytesSent");
  stats.nackCount = sumUnsigned(parts.primary, "nackCount");
  stats.pliCount = sumUnsigned(parts.primary, "pliCount");
  stats.firCount = sumUnsigned(parts.primary, "firCount");
  stats.framesEncodedTotal = sumDouble(parts.primary, "framesEncoded");
  stats.keyFramesEncodedTotal = sumDouble(outboundParts.primary, "keyFramesEncoded");
  stats.packetsSentTotal = sumDouble(outboundParts.primary, "packetsSent");
  // Looked up in the chosen direction, so while video is being sent the decode and jitter-buffer
  // totals of inbound streams do not reach the sample.
  stats.framesDecodedTotal = sumDouble(parts.primary, "framesDecoded");
  stats.totalEncodeSeconds = sumDouble(parts.primary, "totalEncodeTime");
  stats.totalPacketSendDelaySeconds = sumDouble(outboundParts.primary, "totalPacketSendDelay");
  stats.totalDecodeSeconds = sumDouble(parts.primary, "totalDecodeTime");
  stats.totalJitterBufferSeconds = sumDouble(parts.primary, "jitterBufferDelay");
  stats.jitterBufferEmittedCount = sumDouble(parts.primary, "jitterBufferEmittedCount");
  stats.totalProcessingDelaySeconds = sumDouble(parts.primary, "totalProcessingDelay");
  stats.qpSumTotal = sumDouble(parts.primary, "qpSum");
  return stats;
}

}  // namespace vesk::platform::webrtc
