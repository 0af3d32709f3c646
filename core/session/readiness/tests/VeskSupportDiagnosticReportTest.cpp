/*
 * Checks the support report from both ends: the exact bytes `jsonData` writes, and what `fromJSON`
 * and the date parser accept or refuse. `goldenReport` supplies one filled report, compared with a
 * golden file, sent through a round trip, and damaged to provoke failures. Its time is a parameter
 * because the golden test adds a fraction of a second while the round trip needs whole seconds.
 */
#include "core/session/readiness/VeskSupportDiagnosticReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace vesk::session {
namespace {

using namespace std::chrono;

// 2026-12-13T08:05:00Z
const system_clock::time_point kGeneratedAt = sys_days(year(2026) / 12 / 13) + hours(8) + minutes(5);

std::string readGolden(const std::string& name) {
  std::ifstream file(std::string(VESK_SESSION_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// The titles, details and actions given here must not show up in the document, since a report
// keeps only check and status. The slash in the version tests that it is written unescaped.
VeskSupportDiagnosticReport goldenReport(system_clock::time_point at) {
  const std::vector<DoctorFinding> findings = {
      {DoctorCheck::screenCapture, DoctorStatus::actionRequired, "画面を共有できません", "…",
       DoctorAction::openSystemSettings("x")},
      {DoctorCheck::network, DoctorStatus::ready, "t", "d", DoctorAction::none()},
  };
  return VeskSupportDiagnosticReport(at, "1.4.0/beta", "142", "Debian GNU/Linux 12 (bookworm)", "actionRequired",
                                     true, true, false, findings);
}

// Verify the whole document byte for byte: sorted keys, plain slashes, whole-second UTC date.
TEST(VeskSupportDiagnosticReportTest, MatchesTheGoldenDocument) {
  // The 999 milliseconds must be dropped, not rounded up, so the document still says 08:05:00.
  const auto json = goldenReport(kGeneratedAt + milliseconds(999)).jsonData();
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, readGolden("diagnostic_report.json"));
}

// Verify a report without findings still has every member, and that a decoded report is equal.
TEST(VeskSupportDiagnosticReportTest, EmptyChecksAndRoundTrip) {
  const VeskSupportDiagnosticReport empty(kGeneratedAt, "", "", "", "checking", false, false, true, {});
  EXPECT_EQ(empty.schemaVersion, 1);
  const auto json = empty.jsonData();
  ASSERT_TRUE(json.ok());
  const auto parsed = nlohmann::json::parse(*json);
  // Empty texts and an empty check list are written out, not left out, so the count stays at ten.
  EXPECT_EQ(parsed.size(), 10u);
  EXPECT_EQ(parsed["checks"], nlohmann::json::array());
  EXPECT_EQ(parsed["applicationVersion"], "");
  EXPECT_EQ(parsed.begin().key(), "applicationBuild");

  // A time in whole seconds is needed here; a fraction would be lost in the JSON and the reports
  // would differ.
  const auto report = goldenReport(kGeneratedAt);
  const auto decoded = VeskSupportDiagnosticReport::fromJSON(nlohmann::json::parse(*report.jsonData()));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, report);
  EXPECT_EQ(decoded->checks, (std::vector<VeskSupportDiagnosticReport::Check>{{"screenCapture", "actionRequired"},
                                                                             {"network", "ready"}}));

  // Removing one valid member shows that even a switch with a default in the struct is required
  // when decoding.
  auto missing = nlohmann::json::parse(*report.jsonData());
  missing.erase("launchAtLogin");
  const auto failed = VeskSupportDiagnosticReport::fromJSON(missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, DecodingError::Kind::keyNotFound);
  EXPECT_EQ(failed.error().key, "launchAtLogin");
}

// Verify that text which is not UTF-8 still exports, with replacement characters.
TEST(VeskSupportDiagnosticReportTest, ExportsEvenWithInvalidText) {
  VeskSupportDiagnosticReport report = goldenReport(kGeneratedAt);
  // The byte 0xFF cannot occur in valid UTF-8.
  report.operatingSystemVersion = "Linux \xff";
  const auto json = report.jsonData();
  ASSERT_TRUE(json.ok());
  // These three bytes are U+FFFD in UTF-8, one replacement for the one bad byte.
  EXPECT_NE(json->find("Linux \xef\xbf\xbd"), std::string::npos);
}

// Verify the date form and its parsing.
TEST(VeskSupportDiagnosticReportTest, FormatsAndParsesInternetDates) {
  EXPECT_EQ(internetDateTime(kGeneratedAt), "2026-12-13T08:05:00Z");
  EXPECT_EQ(internetDateTime(system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // A time before the epoch goes to the earlier second, not towards zero.
  EXPECT_EQ(internetDateTime(system_clock::time_point{} - milliseconds(1)), "1969-12-31T23:59:59Z");
  EXPECT_EQ(parseInternetDateTime("2026-12-13T08:05:00Z"), floor<seconds>(kGeneratedAt));
  // Nine hours ahead of UTC, so 17:05 local is the same instant as 08:05Z.
  EXPECT_EQ(parseInternetDateTime("2026-12-13T17:05:00+09:00"), floor<seconds>(kGeneratedAt));
  // In order: a space for the "T", month 13, 30 February, no zone, a fraction of a second, and
  // hour 24.
  for (const char* bad : {"2026-12-13 08:05:00Z", "2026-13-13T08:05:00Z", "2026-02-30T08:05:00Z",
                          "2026-12-13T08:05:00", "2026-12-13T08:05:00.5Z", "2026-12-13T24:00:00Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parseInternetDateTime(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace vesk::session
