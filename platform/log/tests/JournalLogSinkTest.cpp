/*
 * Tests the journal sink without a real journal: a lambda stands in as the sender, stores the
 * fields in sent_ and returns sendResult_. The tests check the fields of an entry, the priority
 * numbers and the way to the fallback. The last one checks which sink the system log picks on the
 * machine it runs on.
 */
#include "platform/log/JournalLogSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log/SystemLog.h"

namespace vesk::platform::log {
namespace {

using runtime::LogLevel;

class JournalLogSinkTest : public ::testing::Test {
 protected:
  std::vector<std::vector<std::string>> sent_;
  int sendResult_ = 0;
  std::shared_ptr<runtime::TestLogSink> fallback_ = std::make_shared<runtime::TestLogSink>();
  // The lambda reads sendResult_ at each call, so a test can make sending fail after the sink is
  // built. It uses the members above, and sink_ comes last so that they are constructed before it
  // and destroyed after it.
  JournalLogSink sink_{[this](const std::vector<std::string>& fields) {
                         sent_.push_back(fields);
                         return sendResult_;
                       },
                       fallback_};
};

TEST_F(JournalLogSinkTest, VerifyThatARecordBecomesOneEntryWithItsFields) {
  // The sink belongs to the fixture, so the shared pointer must not delete it.
  runtime::ScopedLogSink scoped(std::shared_ptr<runtime::LogSink>(&sink_, [](runtime::LogSink*) {}));
  runtime::Logger("Presence").notice("presence_ready attempt=%ld token=%s", 3L, "secret-token");
  ASSERT_EQ(sent_.size(), 1u);
  // The whole list is compared, so the order of the fields counts and an extra field would fail.
  // The private argument must already be replaced in MESSAGE.
  EXPECT_EQ(sent_[0], (std::vector<std::string>{
                          "MESSAGE=presence_ready attempt=3 token=<private>",
                          "PRIORITY=5",
                          "SUBSYSTEM=com.quintarvel907.vesk.host",
                          "CATEGORY=Presence",
                          "SYSLOG_IDENTIFIER=vesk-host",
                      }));
  EXPECT_TRUE(fallback_->records().empty());
}

TEST_F(JournalLogSinkTest, VerifyThatLevelsMapToSyslogPriorities) {
  // Syslog numbers run from 7, the least urgent, down to 0. The levels use 7, 6, 5, 3 and 2, so 4
  // is never sent.
  const std::pair<LogLevel, int> table[] = {
      {LogLevel::debug, 7}, {LogLevel::info, 6}, {LogLevel::defaultLevel, 5}, {LogLevel::error, 3}, {LogLevel::fault, 2}};
  for (const auto& [level, priority] : table) {
    SCOPED_TRACE(runtime::logLevelName(level));
    EXPECT_EQ(journalPriority(level), priority);
  }
}

TEST_F(JournalLogSinkTest, VerifyThatARecordTheJournalRefusesGoesToTheFallback) {
  sendResult_ = -111;  // ECONNREFUSED
  // Written straight to the sink, past the logger. The fallback must receive the record itself
  // with its text and category, not the "NAME=value" strings.
  sink_.write(runtime::LogRecord{LogLevel::error, "com.quintarvel907.vesk.host", "doctor", "check_failed"});
  ASSERT_EQ(fallback_->records().size(), 1u);
  EXPECT_EQ(fallback_->records()[0].text, "check_failed");
  EXPECT_EQ(fallback_->records()[0].category, "doctor");
}

TEST(SystemLogTest, VerifyThatTheBackendFollowsJournalAvailability) {
  auto sink = makeSystemLogSink();
  ASSERT_TRUE(sink);
  // Either outcome is right, depending on how the machine was booted. Only the type is checked,
  // and nothing is written to the sink.
  if (journalAvailable()) {
    EXPECT_NE(dynamic_cast<JournalLogSink*>(sink.get()), nullptr);
  } else {
    EXPECT_NE(dynamic_cast<runtime::StderrLogSink*>(sink.get()), nullptr);
  }
}

}  // namespace
}  // namespace vesk::platform::log
