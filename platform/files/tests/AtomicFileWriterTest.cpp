#include "platform/files/AtomicFileWriter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::platform::files {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void writePlain(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class AtomicFileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    target_ = folder_ / "state.json";
    savedUmask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(savedUmask_);
    fs::remove_all(folder_);
  }

  fs::path folder_;
  fs::path target_;
  mode_t savedUmask_ = 0;
};

// Verify that the new file gets its mode as the rule says, whatever the umask.
TEST_F(AtomicFileWriterTest, VerifyThatTheModeFollowsTheRule) {
  struct Case {
    const char* name;
    mode_t umask;
    unsigned mode;
    FileModeRule rule;
    unsigned expected;
  };
  const std::vector<Case> cases = {
      {"private stays private", 022, 0600, FileModeRule::umask, 0600},
      {"shared under 022", 022, 0644, FileModeRule::umask, 0644},
      {"shared narrowed by 077", 077, 0644, FileModeRule::umask, 0600},
      {"exact ignores 077", 077, 0750, FileModeRule::exact, 0750},
      {"exact may narrow too", 0, 0700, FileModeRule::exact, 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::umask(c.umask);
    fs::remove(target_);
    ASSERT_TRUE(writeFileAtomically(target_, "{}\n", c.mode, c.rule).ok());
    EXPECT_EQ(modeOf(target_), c.expected);
    EXPECT_EQ(readFile(target_), "{}\n");
  }
}

// Verify that streamed bytes stay out of sight until the commit, and that the commit replaces
// the old contents whole and leaves nothing else in the folder.
TEST_F(AtomicFileWriterTest, VerifyThatStreamedBytesReplaceTheTargetOnlyOnCommit) {
  writePlain(target_, "old contents that are longer than the new ones");
  auto writer = AtomicFileWriter::create(target_, 0600);
  ASSERT_TRUE(writer.ok()) << writer.error().description();
  const fs::path temporary = writer->temporaryPath();
  EXPECT_EQ(temporary.parent_path(), folder_);
  EXPECT_TRUE(temporary.filename().string().starts_with(".state.json.tmp-")) << temporary;
  EXPECT_EQ(modeOf(temporary), 0600u) << "private from the first byte";

  ASSERT_TRUE(writer->append("new ").ok());
  const std::vector<std::uint8_t> tail{'b', 'y', 't', 'e', 's', 0, 0xFF};
  ASSERT_TRUE(writer->append(std::span<const std::uint8_t>(tail)).ok());
  EXPECT_EQ(readFile(target_), "old contents that are longer than the new ones");

  ASSERT_TRUE(std::move(*writer).commit().ok());
  EXPECT_EQ(readFile(target_), std::string("new bytes\0\xFF", 11));
  EXPECT_EQ(entries(folder_), std::vector<std::string>{"state.json"});
  EXPECT_FALSE(std::move(*writer).commit().ok()) << "a second commit has nothing to commit";
}

// Verify that a writer dropped, moved over or moved from never touches the target.
TEST_F(AtomicFileWriterTest, VerifyThatAnUncommittedWriterLeavesNoTrace) {
  writePlain(target_, "kept");
  {
    auto dropped = AtomicFileWriter::create(target_, 0600);
    ASSERT_TRUE(dropped.ok());
    ASSERT_TRUE(dropped->append("lost").ok());
    EXPECT_EQ(entries(folder_).size(), 2u);
  }
  EXPECT_EQ(entries(folder_), std::vector<std::string>{"state.json"});

  auto first = AtomicFileWriter::create(target_, 0600);
  auto second = AtomicFileWriter::create(target_, 0600);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->temporaryPath(), second->temporaryPath()) << "every writer has its own temporary";
  ASSERT_TRUE(first->append("first").ok());
  ASSERT_TRUE(second->append("second").ok());
  *first = std::move(*second);  // the first writer's bytes are dropped with it
  EXPECT_EQ(entries(folder_).size(), 2u);
  EXPECT_FALSE(std::move(*second).commit().ok());
  ASSERT_TRUE(std::move(*first).commit().ok());
  EXPECT_EQ(readFile(target_), "second");
  EXPECT_EQ(entries(folder_), std::vector<std::string>{"state.json"});
}

// Verify that a process that stops before its commit leaves the old file whole, and that
// only that target's leftover temporaries are cleaned up afterwards.
TEST_F(AtomicFileWriterTest, VerifyThatACrashBeforeTheCommitLeavesTheOldFile) {
  writePlain(target_, "before");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto writer = AtomicFileWriter::create(target_, 0600);
    if (!writer.ok() || !writer->append("after").ok()) ::_exit(2);
    ::_exit(0);  // dies with the bytes written and the rename not done
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readFile(target_), "before");
  ASSERT_EQ(entries(folder_).size(), 2u) << "the orphaned temporary";

  const std::vector<std::string> unrelated = {".other.json.tmp-AAAAAAAAAAAA", ".state.json.tmp-short",
                                              "state.json.tmp-AAAAAAAAAAAA", ".state.json.bak"};
  for (const auto& name : unrelated) writePlain(folder_ / name, "x");
  AtomicFileWriter::removeLeftovers(target_);
  std::vector<std::string> expected = unrelated;
  expected.push_back("state.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(folder_), expected);
}

// Verify that a link at the target's name is replaced, never written through.
TEST_F(AtomicFileWriterTest, VerifyThatALinkAtTheTargetIsReplacedNotFollowed) {
  const fs::path victim = folder_ / "victim";
  writePlain(victim, "victim's own");
  fs::create_symlink(victim, target_);
  ASSERT_TRUE(writeFileAtomically(target_, "report", 0644).ok());
  EXPECT_FALSE(fs::is_symlink(target_));
  EXPECT_EQ(readFile(target_), "report");
  EXPECT_EQ(readFile(victim), "victim's own");
}

// Verify that each failing step is reported with its cause and leaves the target and the folder
// as they were.
TEST_F(AtomicFileWriterTest, VerifyThatFailuresAreValuesAndChangeNothing) {
  auto missing = writeFileAtomically(folder_ / "no-such-folder" / "file", "x", 0600);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), (FileWriteError{FileWriteStep::create, ENOENT}));
  EXPECT_EQ(missing.error().description(), "create: No such file or directory");

  auto noName = AtomicFileWriter::create(folder_ / "..", 0600);
  ASSERT_FALSE(noName.ok());
  EXPECT_EQ(noName.error().step, FileWriteStep::create);

  // A folder in the target's place cannot be replaced by a file.
  fs::create_directory(target_);
  writePlain(target_ / "inside", "kept");
  auto replaced = writeFileAtomically(target_, "x", 0600);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().step, FileWriteStep::replace);
  EXPECT_EQ(readFile(target_ / "inside"), "kept");
  EXPECT_EQ(entries(folder_), std::vector<std::string>{"state.json"});
  fs::remove_all(target_);

  // A write beyond the file-size limit fails with EFBIG instead of a signal.
  writePlain(target_, "old");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto writer = AtomicFileWriter::create(target_, 0600);
  ASSERT_TRUE(writer.ok());
  auto appended = writer->append(std::string(64, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error(), (FileWriteError{FileWriteStep::write, EFBIG}));
  EXPECT_TRUE(writer->temporaryPath().empty());
  EXPECT_EQ(writer->append("more").error(), appended.error()) << "the failure sticks";
  EXPECT_EQ(std::move(*writer).commit().error(), appended.error());
  EXPECT_EQ(readFile(target_), "old");
  EXPECT_EQ(entries(folder_), std::vector<std::string>{"state.json"});
}

}  // namespace
}  // namespace vesk::platform::files
