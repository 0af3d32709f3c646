#include "core/runtime/Logger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/LogRateLimiter.h"
#include "core/runtime/LogValueText.h"

namespace vesk::runtime {
namespace {

struct Case {
  const char* format;
  std::vector<LogArg> args;
  const char* expected;
};

// Verify that format strings render as the platform log prints them.
TEST(LogFormatTest, RendersAsThePlatformLog) {
  const std::vector<Case> cases = {
      {"media_recovery_failed attempt=%ld domain=%{public}s code=%ld", {3L, "rtc", -7L},
       "media_recovery_failed attempt=3 domain=rtc code=-7"},
      {"secret=%s", {"token"}, "secret=<private>"},
      {"hidden=%{private}ld", {42L}, "hidden=<private>"},
      {"flag=%{bool}d", {true}, "flag=true"},
      {"flag=%{bool}d", {false}, "flag=false"},
      {"flag=%{bool,public}d", {1}, "flag=true"},
      {"flag=%{BOOL}d", {0}, "flag=NO"},
      {"rate=%f", {1.5}, "rate=1.500000"},
      {"rate=%{public}f", {0.25}, "rate=0.250000"},
      {"rate=%.2f", {2.0 / 3.0}, "rate=0.67"},
      {"big=%llu", {std::uint64_t{18446744073709551615ull}}, "big=18446744073709551615"},
      {"u=%u", {4294967295u}, "u=4294967295"},
      {"n=%{public}ld", {std::int64_t{-9223372036854775807LL - 1}}, "n=-9223372036854775808"},
      {"pct=100%%", {}, "pct=100%"},
      {"missing=%ld", {}, "missing=<decode: missing data>"},
      {"hex=%{public}llx", {255u}, "hex=ff"},
      {"pad=%04d", {7}, "pad=0007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(renderLogFormat(c.format, c.args), c.expected);
  }
}

TEST(StderrLogSinkTest, TextFromOutsideCanNeitherSplitALineNorDriveTheTerminal) {
  static constexpr char kText[] = "cloud_request_rejected code=a\r\x1b[2Jb\nc\td\x7f\0e \xc3\xa9";
  const LogRecord record{LogLevel::error, kHostSubsystem, "API", std::string(kText, sizeof kText - 1)};
  EXPECT_EQ(StderrLogSink::line(record),
            "error [API] cloud_request_rejected code=a\\x0d\\x1b[2Jb c\\x09d\\x7f\\x00e \xc3\xa9\n");
}

// Verify that a service's error code cannot start a terminal command through C1 controls, break
// the line with a Unicode separator, or reverse how the rest of the record reads.
TEST(StderrLogSinkTest, UnicodeControlsFromOutsideAreEscaped) {
  const LogRecord record{LogLevel::error, kHostSubsystem, "API",
                         "cloud_request_rejected code=\xC2\x9B" "2J\xC2\x85" "x\xE2\x80\xA8" "y\xE2\x80\xAE"
                         "lanigiro\xE2\x81\xA6" "z status=200"};
  EXPECT_EQ(StderrLogSink::line(record),
            "error [API] cloud_request_rejected code=\\u009b2J\\u0085x\\u2028y\\u202elanigiro\\u2066z status=200\n");
}

TEST(LoggerTest, WritesRecordsToTheInstalledSink) {
  auto sink = std::make_shared<TestLogSink>();
  ScopedLogSink scoped(sink);
  Logger logger("Presence");
  logger.notice("presence_ready attempt=%ld ok=%{bool}d", 2, true);
  logger.error("presence_failed reason=%{public}s", std::string("timeout"));
  const auto records = sink->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, LogLevel::defaultLevel);
  EXPECT_EQ(records[0].subsystem, kHostSubsystem);
  EXPECT_EQ(records[0].category, "Presence");
  EXPECT_EQ(records[0].text, "presence_ready attempt=2 ok=true");
  EXPECT_EQ(records[1].level, LogLevel::error);
  EXPECT_EQ(records[1].text, "presence_failed reason=timeout");
}

// Verify that a value from outside cannot pose as the line's own fields, and that every escape the
// log writes reads differently from text that was sent: a literal backslash-u from outside is not
// the escape of a real control character.
TEST(LogFormatTest, VerifyThatOutsideValuesAreToldApartFromTheLinesFields) {
  struct ValueCase {
    std::string value;
    const char* expected;
  };
  const ValueCase cases[] = {
      {"pairing_not_found", "code=pairing_not_found status=404"},
      {"x status=200 code=pairing_ok", R"(code="x status=200 code=pairing_ok" status=404)"},
      {"a=b", R"(code="a=b" status=404)"},
      {"say \"hi\"", R"(code="say \"hi\"" status=404)"},
      {"back\\slash", R"(code="back\\slash" status=404)"},
      {"\\u001b", R"(code="\\u001b" status=404)"},
      {"\x1b", R"(code="\x1b" status=404)"},
      {"two\nlines", R"(code="two\x0alines" status=404)"},
      {"\\x0a", R"(code="\\x0a" status=404)"},
      {"", "code= status=404"},
      {"caf\xc3\xa9", "code=\"caf\xc3\xa9\" status=404"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.value);
    const LogArg args[] = {LogArg(c.value), LogArg(404)};
    EXPECT_EQ(renderLogFormat("code=%{public}s status=%d", args), c.expected);
  }
  // Each rendering tells its value apart from every other one.
  for (const ValueCase& a : cases) {
    for (const ValueCase& b : cases) {
      if (a.value != b.value) {
        EXPECT_NE(logValueText(a.value), logValueText(b.value)) << a.value << " / " << b.value;
      }
    }
  }
  // Through the standard error sink the line keeps one status field.
  const LogArg args[] = {LogArg("x status=200 code=pairing_ok"), LogArg(404)};
  const std::string line = StderrLogSink::line(
      LogRecord{LogLevel::error, kHostSubsystem, "API", renderLogFormat("code=%{public}s status=%d", args)});
  EXPECT_EQ(line, "error [API] code=\"x status=200 code=pairing_ok\" status=404\n");
}

// Verify that a record repeated from outside (one per frame of a flooding service) writes only
// its share, and that its next record after the window says how many were left out.
TEST(LoggerTest, VerifyThatARepeatedRecordIsLimited) {
  auto sink = std::make_shared<TestLogSink>();
  ScopedLogSink scoped(sink);
  Logger logger("RateLimitedPresence");
  for (int i = 0; i < 100000; ++i) logger.info("presence_ready");
  logger.info("presence_closed code=%ld", 1000L);
  const std::vector<std::string> texts = sink->texts("RateLimitedPresence");
  ASSERT_EQ(texts.size(), LogRateLimiter::kRecordsPerWindow + 1);
  EXPECT_EQ(texts.back(), "presence_closed code=1000");
}

// Verify that a flood that stops still reports its last window: the count is written when the
// window ends, at the record's own level and category, though no record of its kind comes again.
TEST(LoggerTest, VerifyThatAFloodThatStopsIsCountedWhenItsWindowEnds) {
  auto sink = std::make_shared<TestLogSink>();
  ScopedLogSink scoped(sink);
  Logger logger("RateLimitedFloodEnds");
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < LogRateLimiter::kRecordsPerWindow + 30; ++i) logger.error("api_error code=%{public}s", "x");
  reportEndedLogWindows(start + LogRateLimiter::kWindow + std::chrono::seconds(1));
  const std::vector<LogRecord> records = sink->records();
  ASSERT_EQ(records.size(), LogRateLimiter::kRecordsPerWindow + 1);
  EXPECT_EQ(records.back().category, "RateLimitedFloodEnds");
  EXPECT_EQ(records.back().level, LogLevel::error);
  EXPECT_EQ(records.back().text, "log_records_left_out count=30 record=api_error per_window_s=10");
}

// Verify that a value from outside has a length cap: a 60,000-character error code makes a line
// of ordinary length that still says how long the value was, and the cut never splits a character.
TEST(LogFormatTest, VerifyThatALongValueIsCutAndItsLengthShown) {
  struct Case {
    std::string value;
    std::string expected;
  };
  const std::string kept(kMaximumLogValueBytes, 'x');
  const Case cases[] = {
      {std::string(kMaximumLogValueBytes, 'x'), kept},
      {std::string(60000, 'x'), "\"" + kept + "\"\u2026(60000 bytes)"},
      // A three-byte character across the cut is left out whole.
      {std::string(kMaximumLogValueBytes - 1, 'x') + "\u3042" + "tail",
       "\"" + std::string(kMaximumLogValueBytes - 1, 'x') + "\"\u2026(" + std::to_string(kMaximumLogValueBytes + 6) +
           " bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.size());
    const LogArg args[] = {LogArg(c.value)};
    EXPECT_EQ(renderLogFormat("api_error code=%{public}s", args), "api_error code=" + c.expected);
  }
}

// Verify that a sink installed after another starts with the whole share of every record: what the
// earlier sink was given (earlier tests of the same process) does not hold the next one's back.
TEST(LoggerTest, VerifyThatEachInstalledSinkHasItsOwnShare) {
  Logger logger("RateLimitedPerSink");
  {
    ScopedLogSink first(std::make_shared<TestLogSink>());
    for (std::uint64_t i = 0; i < LogRateLimiter::kRecordsPerWindow + 5; ++i) logger.info("session_started");
  }
  auto sink = std::make_shared<TestLogSink>();
  ScopedLogSink second(sink);
  logger.info("session_started");
  EXPECT_EQ(sink->texts("RateLimitedPerSink"), std::vector<std::string>{"session_started"});
}

}  // namespace
}  // namespace vesk::runtime
