/*
 * Tests the file sink on real files, each test in a fresh folder under /tmp. Records go in through
 * the logger or straight through write(), and the files are then read back as lines and checked
 * for text, size, mode and order. A shared fallback sink shows whether a record missed the file.
 * The last tests cover the log file's path and the choice between journal, file and standard
 * error.
 */
#include "platform/log/FileLogSink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log/JournalLogSink.h"
#include "platform/log/SystemLog.h"

namespace vesk::platform::log {
namespace {

namespace fs = std::filesystem;
using runtime::LogLevel;
using runtime::LogRecord;

// A file that cannot be opened reads as an empty string, so a missing log shows up as zero lines.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The newline that ends the text adds no empty entry, so the number of lines equals the number of
// records.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

unsigned mode(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // Keeps the permission bits only; st_mode also holds the file type.
  return status.st_mode & 0777;
}

LogRecord record(std::string text, LogLevel level = LogLevel::defaultLevel) {
  return LogRecord{level, runtime::kHostSubsystem, "Presence", std::move(text)};
}

class FileLogSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/vesk-file-log-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code error;
    // The overload with an error code does not throw, so a failed cleanup does not fail the test.
    fs::remove_all(root_, error);
  }
  // 2026-12-15T09:30:05.042Z
  static std::chrono::system_clock::time_point fixedTime() {
    // The 42 milliseconds at the end also check that the fraction is padded to three digits.
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1797327005042LL));
  }

  fs::path root_;
  std::shared_ptr<runtime::TestLogSink> fallback_ = std::make_shared<runtime::TestLogSink>();
};

TEST_F(FileLogSinkTest, VerifyThatRecordsBecomeTimedLinesInAFolderAndFileOfThisUserAlone) {
  const fs::path file = root_ / "state" / "vesk-host" / "vesk-host.log";
  {
    FileLogSink sink(file, FileLogSink::kDefaultMaxBytes, 2, fallback_, [] { return fixedTime(); });
    // The deleter does nothing because the sink lives on the stack. `scoped` is declared after it
    // and so is destroyed first, before the sink goes away.
    runtime::ScopedLogSink scoped(std::shared_ptr<runtime::LogSink>(&sink, [](runtime::LogSink*) {}));
    // A plain %s argument comes out as <private> and a number is shown as it is. Only %{public}s
    // on the next line lets the text through, and then with its control characters escaped.
    runtime::Logger("Presence").notice("presence_ready attempt=%ld token=%s", 3L, "secret-token");
    runtime::Logger("Session").error("session_failed reason=%{public}s", "line\nbreak\x1b[2J");
  }
  const std::vector<std::string> written = lines(readFile(file));
  ASSERT_EQ(written.size(), 2u) << readFile(file);
  EXPECT_EQ(written[0],
            "2026-12-15T09:30:05.042Z default [Presence] presence_ready attempt=3 token=<private>");
  // Text from outside can neither split a record nor act on a terminal that shows the file.
  EXPECT_EQ(written[1], R"(2026-12-15T09:30:05.042Z error [Session] session_failed reason="line\x0abreak\x1b[2J")");
  // The expected text above is a raw string, holding a backslash, x, 1 and b as characters. This
  // makes sure that the real escape byte is absent.
  EXPECT_EQ(written[1].find('\x1b'), std::string::npos);
  EXPECT_EQ(mode(file.parent_path()), 0700u);
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_TRUE(fallback_->records().empty());
}

TEST_F(FileLogSinkTest, VerifyThatALaterRunAppendsToTheFileAnEarlierOneLeft) {
  const fs::path file = root_ / "vesk-host.log";
  // Each pass destroys its sink, so the second one opens the file anew as a later run would.
  for (const char* text : {"first_run", "second_run"}) {
    FileLogSink sink(file, FileLogSink::kDefaultMaxBytes, 2, fallback_);
    sink.write(record(text));
  }
  const std::vector<std::string> written = lines(readFile(file));
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0].find("first_run"), std::string::npos);
  EXPECT_NE(written[1].find("second_run"), std::string::npos);
}

// The bound holds across rotations and across runs: the file never passes it, at most the kept
// old files stay beside it, the newest records are always there and no record is split.
TEST_F(FileLogSinkTest, VerifyThatTheLogStaysWithinItsBoundAndKeepsTheNewestRecords) {
  const fs::path file = root_ / "vesk-host.log";
  constexpr std::uintmax_t kMax = 1000;
  // Goes on counting over the three runs, which write 120 records numbered 0 to 119, so a gap
  // between two runs would be noticed.
  int next = 0;
  for (int run = 0; run < 3; ++run) {
    FileLogSink sink(file, kMax, 2, fallback_);
    // A line is about 80 bytes here, so twelve fit in 1000 and the 120 records fill about ten
    // files. Only the last three files remain.
    for (int i = 0; i < 40; ++i) sink.write(record("record_number=" + std::to_string(next++) + " padding=xxxxxxxxxx"));
    EXPECT_LE(fs::file_size(file), kMax);
  }
  EXPECT_TRUE(fs::exists(fs::path(file.string() + ".1")));
  EXPECT_TRUE(fs::exists(fs::path(file.string() + ".2")));
  EXPECT_FALSE(fs::exists(fs::path(file.string() + ".3")));
  std::vector<std::string> all;
  // The highest number is the oldest file, so this order gives the records as they were written.
  for (const fs::path& part : {fs::path(file.string() + ".2"), fs::path(file.string() + ".1"), file}) {
    EXPECT_LE(fs::file_size(part), kMax) << part;
    for (std::string& line : lines(readFile(part))) all.push_back(std::move(line));
  }
  ASSERT_FALSE(all.empty());
  // The files read oldest to newest give consecutive records ending with the last one written.
  const std::string last = "record_number=" + std::to_string(next - 1) + " ";
  // The space after the number makes the match exact: without it, record 11 would also be found in
  // record 119.
  EXPECT_NE(all.back().find(last), std::string::npos) << all.back();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string expected = "record_number=" + std::to_string(next - static_cast<int>(all.size() - i)) + " ";
    EXPECT_NE(all[i].find(expected), std::string::npos) << i << ": " << all[i];
  }
  EXPECT_TRUE(fallback_->records().empty());
}

TEST_F(FileLogSinkTest, VerifyThatARecordLongerThanTheBoundIsCutToOneLineWithinIt) {
  const fs::path file = root_ / "vesk-host.log";
  FileLogSink sink(file, 300, 1, fallback_);
  sink.write(record(std::string(2000, 'a')));
  // The cut keeps 299 bytes and adds the newline. The file was empty, so nothing is rotated.
  EXPECT_EQ(fs::file_size(file), 300u);
  EXPECT_EQ(lines(readFile(file)).size(), 1u);
}

// A place the log cannot be written (a link planted there, a folder that is a file) loses nothing:
// the records go to the fallback.
TEST_F(FileLogSinkTest, VerifyThatRecordsGoToTheFallbackWhereTheFileCannotBeWritten) {
  const fs::path elsewhere = root_ / "elsewhere";
  // The link's target exists and is empty, so the size check at the end shows whether anything was
  // written through the link.
  std::ofstream(elsewhere) << "";
  fs::create_symlink(elsewhere, root_ / "linked.log");
  std::ofstream(root_ / "not-a-folder") << "";
  // The first path fails in open() because of O_NOFOLLOW. For the second, mkdir reports EEXIST,
  // which the sink accepts, and open() then fails because the parent is a regular file.
  for (const fs::path& file : {root_ / "linked.log", root_ / "not-a-folder" / "vesk-host.log"}) {
    SCOPED_TRACE(file.string());
    // The fallback is shared by both cases, so without this the first record would satisfy the
    // check for the second.
    fallback_->clear();
    FileLogSink sink(file, FileLogSink::kDefaultMaxBytes, 2, fallback_);
    sink.write(record("kept_anyway"));
    EXPECT_TRUE(fallback_->contains("kept_anyway"));
  }
  EXPECT_EQ(fs::file_size(elsewhere), 0u);
}

TEST(DesktopLogTest, VerifyThatTheFileIsInTheXdgStateFolder) {
  struct Case {
    const char* stateHome;
    const char* home;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"/s", "/h", "/s/vesk-host/vesk-host.log"},
      {nullptr, "/h", "/h/.local/state/vesk-host/vesk-host.log"},
      {"", "/h", "/h/.local/state/vesk-host/vesk-host.log"},
      // A relative value is to be ignored, as the XDG base directories ask.
      {"relative/state", "/h", "/h/.local/state/vesk-host/vesk-host.log"},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "relative", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<fs::path> file = desktopLogFile(c.stateHome, c.home);
    SCOPED_TRACE(std::string(c.stateHome ? c.stateHome : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    // Stops the test on a mismatch, so the expected value below is only dereferenced when there is
    // one.
    ASSERT_EQ(file.has_value(), c.file.has_value());
    if (file) {
      EXPECT_EQ(file->string(), *c.file);
    }
  }
}

TEST_F(FileLogSinkTest, VerifyThatTheDesktopLogIsTheJournalThenTheFileThenStandardError) {
  const fs::path file = root_ / "vesk-host" / "vesk-host.log";
  // The journal wins even though a file is given.
  EXPECT_NE(dynamic_cast<JournalLogSink*>(makeDesktopLogSink(true, file).get()), nullptr);
  // The sink opens its file when it is built, so this also creates the folder under root_, which
  // TearDown removes.
  auto sink = makeDesktopLogSink(false, file);
  ASSERT_NE(dynamic_cast<FileLogSink*>(sink.get()), nullptr);
  EXPECT_EQ(dynamic_cast<FileLogSink*>(sink.get())->file(), file);
  EXPECT_NE(dynamic_cast<runtime::StderrLogSink*>(makeDesktopLogSink(false, std::nullopt).get()), nullptr);
}

}  // namespace
}  // namespace vesk::platform::log
