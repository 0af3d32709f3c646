/*
 * Turns readiness findings and host state into a support report, writes it as JSON and reads it
 * back. The constructor reduces findings to pairs of raw values, `jsonData` formats the date
 * through `internetDateTime`, and `fromJSON` reverses that through `parseInternetDateTime`,
 * stopping at the first member that fails. The written date has whole seconds only, so a report
 * whose time carries a fraction does not compare equal after a round trip.
 */
#include "core/session/readiness/VeskSupportDiagnosticReport.h"

#include "core/session/common/JSONMember.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace vesk::session {

using runtime::fail;
using namespace std::chrono;

// `schemaVersion` is not set here, so it keeps its default, `kSchemaVersion`.
VeskSupportDiagnosticReport::VeskSupportDiagnosticReport(system_clock::time_point generatedAt,
                                                         std::string applicationVersion,
                                                         std::string applicationBuild,
                                                         std::string operatingSystemVersion, std::string hostState,
                                                         bool paired, bool sessionsEnabled, bool launchAtLogin,
                                                         const std::vector<DoctorFinding>& findings)
    : generatedAt(generatedAt),
      applicationVersion(std::move(applicationVersion)),
      applicationBuild(std::move(applicationBuild)),
      operatingSystemVersion(std::move(operatingSystemVersion)),
      hostState(std::move(hostState)),
      paired(paired),
      sessionsEnabled(sessionsEnabled),
      launchAtLogin(launchAtLogin) {
  checks.reserve(findings.size());
  for (const auto& finding : findings) {
    // The raw values are copied into strings, so the report does not depend on the findings living
    // on.
    checks.push_back(Check{std::string(rawValue(finding.check)), std::string(rawValue(finding.status))});
  }
}

std::string internetDateTime(system_clock::time_point time) {
  // `floor` rounds towards the past, also before 1970: one millisecond before the epoch becomes
  // 23:59:59 on 1969-12-31, where a truncating cast would give 1970-01-01. It also keeps `seconds
  // - day` from going negative.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  char text[48];
  // Variadic arguments are not converted to fit the format, so each cast must match its specifier.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()));
  return text;
}

std::optional<sys_seconds> parseInternetDateTime(std::string_view text) {
  // Fixed layout "YYYY-MM-DDTHH:MM:SS" then a zone.
  auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    // The bounds check comes before any read. Only the digits 0 to 9 pass, so a sign or a space
    // inside a number fails.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  // The length is tested first, which makes the fixed indexes after it valid. Twenty is the 19
  // characters of date and time plus at least one for the zone.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
             s = digits(17, 2);
  // Hour 24 and second 60 are refused here. Month and day ranges are left to `date.ok()`.
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  // This must come before `sys_days(date)`, which would carry 2026-02-30 over to 2 March instead
  // of failing.
  if (!date.ok()) return std::nullopt;

  minutes offset{0};
  const std::string_view zone = text.substr(19);
  if (zone == "Z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    // `digits` indexes the whole text, not `zone`: the sign is at 19, the hours at 20, the colon
    // at 22 and the minutes at 23.
    const auto oh = digits(20, 2), om = digits(23, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours(*oh) + minutes(*om);
    // The sign covers the minutes too, so "-03:30" is minus 210 minutes.
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  // The offset is local time minus UTC, so it is subtracted: 17:05:00+09:00 gives 08:05:00 UTC.
  // Working on a time point lets the result cross into another day.
  return sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) - offset;
}

runtime::Result<std::string, VeskSupportDiagnosticReport::EncodingError> VeskSupportDiagnosticReport::jsonData()
    const {
  // nlohmann::json keeps object members sorted by key, which gives the document's order.
  nlohmann::json document = nlohmann::json::object();
  document["schemaVersion"] = schemaVersion;
  document["generatedAt"] = internetDateTime(generatedAt);
  document["applicationVersion"] = applicationVersion;
  document["applicationBuild"] = applicationBuild;
  document["operatingSystemVersion"] = operatingSystemVersion;
  document["hostState"] = hostState;
  document["paired"] = paired;
  document["sessionsEnabled"] = sessionsEnabled;
  document["launchAtLogin"] = launchAtLogin;
  nlohmann::json checkList = nlohmann::json::array();
  // nlohmann::json reads a braced list of pairs that each start with a string as an object, so
  // each check becomes an object with two members.
  for (const auto& check : checks) checkList.push_back({{"name", check.name}, {"status", check.status}});
  document["checks"] = std::move(checkList);
  try {
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& error) {
    return fail(EncodingError{error.what()});
  }
}

runtime::Result<VeskSupportDiagnosticReport, DecodingError> VeskSupportDiagnosticReport::fromJSON(
    const nlohmann::json& json) {
  if (auto object = jsonmember::requireObject(json, ""); !object) return fail(object.error());
  VeskSupportDiagnosticReport report;

  auto schemaVersion = jsonmember::requiredInt64(json, "schemaVersion");
  if (!schemaVersion) return fail(schemaVersion.error());
  report.schemaVersion = *schemaVersion;

  auto generatedAt = jsonmember::requiredString(json, "generatedAt");
  if (!generatedAt) return fail(generatedAt.error());
  const auto date = parseInternetDateTime(*generatedAt);
  if (!date) return fail(DecodingError::dataCorrupted("generatedAt", "Expected date string to be ISO8601-formatted."));
  report.generatedAt = *date;

  // Each key is paired with the field it fills. Members are read in this order, so with several
  // bad ones the first listed is the one reported.
  for (auto [key, field] : {std::pair{"applicationVersion", &report.applicationVersion},
                            std::pair{"applicationBuild", &report.applicationBuild},
                            std::pair{"operatingSystemVersion", &report.operatingSystemVersion},
                            std::pair{"hostState", &report.hostState}}) {
    auto value = jsonmember::requiredString(json, key);
    if (!value) return fail(value.error());
    *field = std::move(*value);
  }
  for (auto [key, field] : {std::pair{"paired", &report.paired}, std::pair{"sessionsEnabled", &report.sessionsEnabled},
                            std::pair{"launchAtLogin", &report.launchAtLogin}}) {
    auto value = jsonmember::requiredBool(json, key);
    if (!value) return fail(value.error());
    *field = *value;
  }

  auto checks = jsonmember::requiredValue(json, "checks");
  if (!checks) return fail(checks.error());
  // Needed before the loop: nlohmann::json iterates over null as if it were empty, and over an
  // object's values, so a wrong type could pass unnoticed.
  if (!(*checks)->is_array()) {
    return fail(DecodingError::typeMismatch("checks", "Expected to decode an array but found " +
                                                          jsonmember::typeName(**checks) + " instead"));
  }
  for (const auto& entry : **checks) {
    if (auto object = jsonmember::requireObject(entry, "checks"); !object) return fail(object.error());
    auto name = jsonmember::requiredString(entry, "name");
    if (!name) return fail(name.error());
    auto status = jsonmember::requiredString(entry, "status");
    if (!status) return fail(status.error());
    // Both texts are kept as read, without matching them to known checks or statuses, so a name
    // unknown to this build still decodes.
    report.checks.push_back(Check{std::move(*name), std::move(*status)});
  }
  return report;
}

}  // namespace vesk::session
