#pragma once

#include "core/runtime/Result.h"
#include "core/session/common/DecodingError.h"
#include "core/session/service/VeskUpdateOrigins.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::session {

// Which platform's members of the configuration a decision reads. Raw values "pad" and "host".
enum class VeskClientPlatform { pad, host };

std::string_view rawValue(VeskClientPlatform platform);
std::optional<VeskClientPlatform> veskClientPlatformFromRawValue(std::string_view raw);

// One platform's staged update rollout.
struct VeskUpdateRollout {
  std::int64_t recommendedBuild = 0;
  std::optional<std::int64_t> scheduledMinimumBuild;
  std::optional<std::int64_t> requiredAfter;  // whole seconds since 1970-01-01 00:00:00 UTC

  friend bool operator==(const VeskUpdateRollout&, const VeskUpdateRollout&) = default;
};

struct VeskUpdateRollouts {
  std::optional<VeskUpdateRollout> pad;
  std::optional<VeskUpdateRollout> host;

  friend bool operator==(const VeskUpdateRollouts&, const VeskUpdateRollouts&) = default;
};

// The service's configuration document (GET /v1/config) after decoding.
//
// Decoding is strict where a wrong value would mislead the update decisions (the protocol major,
// the two minimum builds, the two update URLs) and lenient everywhere else: an optional member
// that is absent, null or malformed takes its default and never fails the document. Any failure
// inside "updates" drops the whole rollout block. Members not listed are ignored.
struct VeskServiceConfiguration {
  // Experimental media-feature switches; each false unless the document says true.
  struct RetinaFusion {
    bool fastLaneEnabled = false;
    bool retinaFlowEnabled = false;
    bool retinaFlowApplyEnabled = false;
    bool customH264Enabled = false;
    bool hevcEnabled = false;
    bool detailEnabled = false;

    friend bool operator==(const RetinaFusion&, const RetinaFusion&) = default;
  };

  static constexpr std::string_view kMinimumBuildRequired = "A platform minimum build is required";
  static constexpr std::string_view kMinimumBuildPositive = "A platform minimum build must be positive";
  static constexpr std::string_view kUpdateURLOrigin = "The update URL must use an official HTTPS origin";

  std::uint32_t protocolMajor = 0;
  std::uint32_t protocolMinor = 0;
  std::int64_t minimumPadBuild = 1;   // always at least 1
  std::int64_t minimumHostBuild = 1;  // always at least 1
  std::optional<std::string> padUpdateURL;   // always on an official https origin
  std::optional<std::string> hostUpdateURL;  // always on an official https origin
  std::string environment = "unknown";
  std::optional<bool> sessionsEnabled;
  std::optional<RetinaFusion> retinaFusion;
  std::optional<VeskUpdateRollouts> updates;

  // Decodes a parsed document. On failure nothing partial is returned: the error names the
  // member and carries a description (for the checks of this document, one of the constants
  // above).
  static runtime::Result<VeskServiceConfiguration, DecodingError> decode(const nlohmann::json& json,
                                                                        const VeskUpdateOrigins& origins = {});
  // Parses and decodes UTF-8 JSON text; text that is no JSON fails as dataCorrupted.
  static runtime::Result<VeskServiceConfiguration, DecodingError> decodeText(std::string_view text,
                                                                            const VeskUpdateOrigins& origins = {});

  friend bool operator==(const VeskServiceConfiguration&, const VeskServiceConfiguration&) = default;
};

}  // namespace vesk::session
