#pragma once

#include "core/runtime/Result.h"
#include "core/session/common/DecodingError.h"
#include "core/session/readiness/DoctorFinding.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::session {

// The small JSON document the user can export for support: which build runs on which system,
// the host's state, three switches and the name and status of each readiness check. Titles,
// details and actions of the findings are deliberately left out.
struct VeskSupportDiagnosticReport {
  struct Check {
    std::string name;    // the finding's check raw value
    std::string status;  // the finding's status raw value

    friend bool operator==(const Check&, const Check&) = default;
  };

  struct EncodingError {
    std::string description;
  };

  static constexpr std::int64_t kSchemaVersion = 1;

  std::int64_t schemaVersion = kSchemaVersion;
  std::chrono::system_clock::time_point generatedAt;
  std::string applicationVersion;
  std::string applicationBuild;
  std::string operatingSystemVersion;
  std::string hostState;
  bool paired = false;
  bool sessionsEnabled = false;
  bool launchAtLogin = false;
  std::vector<Check> checks;

  VeskSupportDiagnosticReport() = default;
  // A report of the current layout with one check per finding, in the findings' order.
  VeskSupportDiagnosticReport(std::chrono::system_clock::time_point generatedAt, std::string applicationVersion,
                              std::string applicationBuild, std::string operatingSystemVersion,
                              std::string hostState, bool paired, bool sessionsEnabled, bool launchAtLogin,
                              const std::vector<DoctorFinding>& findings);

  // UTF-8 JSON: keys sorted, pretty-printed, "/" written plainly, every member present, the date
  // in whole-second UTC ("2026-12-13T08:05:00Z"). Text that is not valid UTF-8 is written with
  // U+FFFD in place of the bad bytes, so a report can always be exported.
  runtime::Result<std::string, EncodingError> jsonData() const;

  // Reads a document written by `jsonData`; all ten members are required.
  static runtime::Result<VeskSupportDiagnosticReport, DecodingError> fromJSON(const nlohmann::json& json);

  friend bool operator==(const VeskSupportDiagnosticReport&, const VeskSupportDiagnosticReport&) = default;
};

// `time` as an internet date-time in UTC with whole seconds (sub-seconds dropped) and "Z".
std::string internetDateTime(std::chrono::system_clock::time_point time);
// Reads "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a "+HH:MM"/"-HH:MM" offset; none otherwise.
std::optional<std::chrono::sys_seconds> parseInternetDateTime(std::string_view text);

}  // namespace vesk::session
