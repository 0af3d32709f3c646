/*
 * Checks the settings store against a real directory tree under /tmp: what it writes, what it
 * reads back and what it refuses. Each test gets a fresh root from the fixture, which removes it
 * afterwards. Tests of bad input plant a file first and then call open directly, since the
 * fixture's helper counts a failed open as a test failure. Tests of persistence open a second
 * store on the same directory, because a store reads the file only while opening and then answers
 * from memory. Some tests change process-wide state (umask, environment variables, log sink) and
 * put it back before they end.
 */
#include "platform/files/FilePreferencesStore.h"

#include "core/runtime/BoundedJSON.h"
#include "core/runtime/Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::platform::files {
namespace {

namespace fs = std::filesystem;
using runtime::PreferencesError;
using runtime::PropertyValue;

// Gives an empty string when the file cannot be opened, so a missing file and an empty one look
// the same here.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The mask keeps the setuid, setgid and sticky bits along with the permissions, so an unexpected
// one fails the comparison. A failed stat gives 0, which matches none of the modes the tests
// expect.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Counts by the name prefix the atomic writer gives its temporaries for this target. The directory
// must exist, or the iterator throws.
std::size_t temporaryFileCount(const fs::path& directory) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().string().starts_with(".preferences.json.tmp-")) ++count;
  }
  return count;
}

class FilePreferencesStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-prefs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Two levels that are only named here, not made: open has to create both, and a test that
    // plants a file must create them itself.
    directory_ = root_ / "config" / "vesk-host";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Uses EXPECT because ASSERT needs a function returning void. A failed open therefore comes back
  // as null, which a caller has to check before using the store.
  std::unique_ptr<FilePreferencesStore> openStore(FilePreferencesStore::BeforeRename hook = {}) {
    auto store = FilePreferencesStore::open(directory_, std::move(hook));
    EXPECT_TRUE(store.ok());
    return store.ok() ? std::move(store).value() : nullptr;
  }

  fs::path root_;
  fs::path directory_;
};

TEST_F(FilePreferencesStoreTest, VerifyThatTheStoreIsCreated0600InA0700DirectoryAndKeepsKinds) {
  auto store = openStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(modeOf(directory_), 0700u);
  // The parent is checked too, because the store makes each missing component itself with mode
  // 0700, not just the last one.
  EXPECT_EQ(modeOf(root_ / "config"), 0700u);
  EXPECT_FALSE(fs::exists(store->filePath()));  // nothing is written until something is set

  ASSERT_TRUE(store->set("vesk.keepMacAwake", true).ok());
  // The integer 1 and the floating-point 1.0 on the next line are separate kinds, and the JSON
  // text must keep them apart for the comparisons after reopening to hold.
  ASSERT_TRUE(store->set("count", 1).ok());
  ASSERT_TRUE(store->set("ratio", 1.0).ok());
  ASSERT_TRUE(store->set("vesk.ime.remembered.a", PropertyValue::Dictionary{{"x", "y"}}).ok());
  EXPECT_EQ(modeOf(store->filePath()), 0600u);
  EXPECT_EQ(temporaryFileCount(directory_), 0u);

  auto reopened = openStore();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->get("vesk.keepMacAwake"), PropertyValue(true));
  EXPECT_EQ(reopened->get("count"), PropertyValue(1));
  EXPECT_EQ(reopened->get("ratio"), PropertyValue(1.0));
  EXPECT_EQ(reopened->get("vesk.ime.remembered.a"), PropertyValue(PropertyValue::Dictionary{{"x", "y"}}));
  EXPECT_FALSE(reopened->get("missing").has_value());

  ASSERT_TRUE(reopened->remove("count").ok());
  // Removing an absent key succeeds without rewriting the file.
  ASSERT_TRUE(reopened->remove("never-set").ok());
  // A further open shows that the removal reached the file and not just the memory of the store
  // that made it.
  EXPECT_FALSE(openStore()->get("count").has_value());
}

TEST_F(FilePreferencesStoreTest, VerifyThatACrashBetweenWriteAndRenameLeavesTheOldFileIntact) {
  {
    auto store = openStore();
    ASSERT_TRUE(store->set("vesk.keepMacAwake", false).ok());
  }
  const std::string before = readFile(directory_ / FilePreferencesStore::kFileName);

  // The child gets its own copy of the process, so ending it inside the hook leaves the temporary
  // file behind just as a crash would. Using _exit skips destructors and the fixture's TearDown,
  // which would otherwise delete the files the parent is about to inspect.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child dies at the worst moment: new contents flushed, rename not yet done.
    auto store = FilePreferencesStore::open(directory_, [](const fs::path&) { ::_exit(0); });
    // The exit codes tell the outcomes apart: 2 means the open failed, 3 means set returned
    // without the hook ending the process, and 0 means the hook was reached.
    if (!store.ok()) ::_exit(2);
    (void)store.value()->set("vesk.keepMacAwake", true);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(temporaryFileCount(directory_), 1u);  // the orphaned new contents
  EXPECT_EQ(readFile(directory_ / FilePreferencesStore::kFileName), before);
  auto reopened = openStore();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->get("vesk.keepMacAwake"), PropertyValue(false));
  EXPECT_EQ(temporaryFileCount(directory_), 0u);  // cleaned up on open
}

TEST_F(FilePreferencesStoreTest, VerifyThatAFailedWriteChangesNothing) {
  auto store = openStore([](const fs::path& temporary) { fs::remove(temporary); });  // rename then fails
  ASSERT_TRUE(store);
  // The store changes a copy of its values and adopts it only after the write succeeds, so this
  // failure must leave neither the key in memory nor a file on disk.
  auto result = store->set("a", 1);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), PreferencesError::unwritable);
  EXPECT_FALSE(store->get("a").has_value());
  EXPECT_FALSE(fs::exists(store->filePath()));

  // NaN has no JSON form, so the conversion to text fails before any temporary file is made. The
  // hook is not reached and the error differs from the one above.
  auto nan = store->set("b", std::nan(""));
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error(), PreferencesError::notRepresentable);

  // 0xC3 starts a two-byte UTF-8 sequence that never gets its second byte, so the text is not
  // valid UTF-8.
  auto broken = store->set("c", std::string("\xc3"));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), PreferencesError::notRepresentable);
  EXPECT_FALSE(store->get("c").has_value());
}

// Verify that the file is exactly 0600 whatever the umask, so the store can always read back
// what it wrote and nobody else can.
TEST_F(FilePreferencesStoreTest, VerifyThatTheFileModeIgnoresTheUmask) {
  // The order matters: mask 0 comes first so that the directories are made with 0700. Under 0277 a
  // new directory would get 0500, and an ordinary user could not create a file in it. For the
  // file, 0600 under that mask would come out as 0400 unless the mode were set exactly.
  for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    // The mask belongs to the whole process, so it is restored before the ASSERT below, which
    // would leave the test on failure.
    const mode_t saved = ::umask(mask);
    auto store = openStore();
    const bool written = store && store->set("a", static_cast<int>(mask)).ok();
    ::umask(saved);
    ASSERT_TRUE(written);
    EXPECT_EQ(modeOf(store->filePath()), 0600u);
  }
}

TEST_F(FilePreferencesStoreTest, VerifyThatACorruptFileIsReportedAndLeftUntouched) {
  // These fail in different places. The array is valid JSON but not an object; in the others the
  // member scan also gives up, for example on the brace after the trailing comma, where it needs a
  // quote to start a key.
  const char* corruptContents[] = {"{\"vesk.keepMacAwake\": tru", "[true, 1]", "{\"a\": 1,}", "{\"a\" 1}", ""};
  for (const char* contents : corruptContents) {
    SCOPED_TRACE(contents);
    fs::create_directories(directory_);
    { std::ofstream(directory_ / FilePreferencesStore::kFileName) << contents; }
    auto store = FilePreferencesStore::open(directory_);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error(), PreferencesError::corrupt);
    EXPECT_EQ(readFile(directory_ / FilePreferencesStore::kFileName), contents);
  }
}

// Verify that one value the host cannot hold costs only its own key: it is read as absent, with
// one logged line naming the key, and every other setting of the file still counts.
TEST_F(FilePreferencesStoreTest, VerifyThatAValueTheHostCannotHoldIsAbsentAndNamed) {
  struct Case {
    std::string contents;
    const char* ignoredKey;  // as the log line names it
  };
  // The cases take different paths. 1e400 makes the whole parse fail, so members are read one by
  // one. 9223372036854775808 is 2^63, which fits an unsigned 64-bit integer and passes the digit
  // scan, so the conversion to a PropertyValue must refuse it; 18446744073709551616 is 2^64 and is
  // caught by the scan. A bad number inside an object costs the whole top-level key. The last key
  // cannot be decoded, so its raw text is logged, quotes included.
  const Case cases[] = {
      {R"({"vesk.keepMacAwake": null, "b": true})", "key=vesk.keepMacAwake "},
      {R"({"vesk.scale": 1e400, "b": true})", "key=vesk.scale "},
      {R"({"vesk.scale": -1e400, "b": true})", "key=vesk.scale "},
      {R"({"vesk.name": "a\ud800b", "b": true})", "key=vesk.name "},
      {R"({"vesk.list": [1, null], "b": true})", "key=vesk.list "},
      {R"({"vesk.count": 9223372036854775808, "b": true})", "key=vesk.count "},
      {R"({"vesk.count": 18446744073709551616, "b": true})", "key=vesk.count "},
      {R"({"vesk.count": -9223372036854775809, "b": true})", "key=vesk.count "},
      {R"({"vesk.lease": {"mode": 123456789012345678901234567890}, "b": true})", "key=vesk.lease "},
      {R"({"\udc00": 1, "b": true})", R"(key="\"\\udc00\"" )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    auto sink = std::make_shared<runtime::TestLogSink>();
    runtime::ScopedLogSink scoped(sink);
    fs::create_directories(directory_);
    { std::ofstream(directory_ / FilePreferencesStore::kFileName) << c.contents; }
    auto store = FilePreferencesStore::open(directory_);
    ASSERT_TRUE(store.ok()) << runtime::preferencesErrorDescription(store.error());
    EXPECT_EQ(store.value()->get("b"), PropertyValue(true));
    // A size of one proves that the refused key is absent, not stored with some substitute value.
    EXPECT_EQ(store.value()->snapshot().size(), 1u);
    const std::vector<std::string> lines = sink->texts("Preferences");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.ignoredKey), std::string::npos) << lines[0];
  }
}

// A hand-edited "yes" for a switch is named once each time the file is read, not on every use.
TEST_F(FilePreferencesStoreTest, VerifyThatAWrongTypeIsNamedOncePerReadOfTheFile) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  fs::create_directories(directory_);
  { std::ofstream(directory_ / FilePreferencesStore::kFileName) << R"({"vesk.keepMacAwake": "yes"})"; }
  for (int read = 1; read <= 2; ++read) {
    auto store = FilePreferencesStore::open(directory_);
    ASSERT_TRUE(store.ok());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(store.value()->value("vesk.keepMacAwake", PropertyValue::Kind::boolean), std::nullopt);
    }
    const std::vector<std::string> lines = sink->texts("Preferences");
    // The sink outlives both stores, so the count is cumulative: three lookups add one line in the
    // first round, and the newly opened store adds a second in the next.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(read));
    EXPECT_NE(lines.back().find("key=vesk.keepMacAwake "), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("expected=boolean found=string"), std::string::npos) << lines.back();
  }
}

// A settings file deep or large enough to exhaust the stack or the memory of a reader that
// trusts it is refused with its own reason and left for the user to look at.
TEST_F(FilePreferencesStoreTest, VerifyThatADeepOrHugeFileIsRefusedAndLeftUntouched) {
  using runtime::kMaximumJSONDepth;
  const std::size_t deep = 30000;
  struct Case {
    std::string contents;
    std::optional<PreferencesError> error;
  };
  // The outer object takes one level of nesting, so kMaximumJSONDepth arrays inside it are one too
  // many and kMaximumJSONDepth - 1 just fit. In the last case the text around the x characters
  // adds 8 bytes, which puts the file past the size limit.
  const Case cases[] = {
      {"{\"vesk.shortcuts\":" + std::string(deep, '[') + std::string(deep, ']') + "}", PreferencesError::tooDeep},
      {"{\"a\":" + std::string(kMaximumJSONDepth, '[') + std::string(kMaximumJSONDepth, ']') + "}",
       PreferencesError::tooDeep},
      {"{\"a\":" + std::string(kMaximumJSONDepth - 1, '[') + std::string(kMaximumJSONDepth - 1, ']') + "}",
       std::nullopt},
      {"{\"a\":\"" + std::string(FilePreferencesStore::kMaximumFileBytes, 'x') + "\"}", PreferencesError::tooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents.substr(0, 40));
    fs::create_directories(directory_);
    { std::ofstream(directory_ / FilePreferencesStore::kFileName) << c.contents; }
    auto store = FilePreferencesStore::open(directory_);
    if (c.error) {
      ASSERT_FALSE(store.ok());
      EXPECT_EQ(store.error(), *c.error);
      // Compared inside EXPECT_TRUE so that a mismatch does not print the huge contents.
      EXPECT_TRUE(readFile(directory_ / FilePreferencesStore::kFileName) == c.contents);
    } else {
      EXPECT_TRUE(store.ok());
    }
  }
}

// Verify that only a regular file is read as the settings: a pipe at its name (which would hold the
// start until something wrote to it), a folder or a file the user may not read is refused at once
// with a reason, and left as it is.
TEST_F(FilePreferencesStoreTest, VerifyThatWhatIsNotAReadableFileIsRefusedAtOnce) {
  struct Case {
    const char* name;
    // Returns void so that ASSERT can be used inside. A failed ASSERT there leaves only the
    // lambda, not the test.
    std::function<void(const fs::path&)> make;
    PreferencesError error;
  };
  const Case cases[] = {
      {"pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, PreferencesError::unreadable},
      {"folder", [](const fs::path& file) { fs::create_directories(file); }, PreferencesError::unreadable},
      {"no permission",
       [](const fs::path& file) {
         std::ofstream(file) << "{}";
         fs::permissions(file, fs::perms::none);
       },
       PreferencesError::unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case planted, since a pipe or folder left at that name would get in
    // the way of the next one.
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    const fs::path file = directory_ / FilePreferencesStore::kFileName;
    c.make(file);
    // Permission bits do not stop root from reading, so this case cannot be set up for that user.
    if (std::string(c.name) == "no permission" && ::access(file.c_str(), R_OK) == 0) {
      continue;  // root reads it all the same
    }
    const auto started = std::chrono::steady_clock::now();
    auto store = FilePreferencesStore::open(directory_);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error(), c.error);
    // Looks at the directory entry itself without opening it, so the check cannot block on the
    // pipe.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file)));
    fs::permissions(file, fs::perms::owner_all);
  }
}

TEST_F(FilePreferencesStoreTest, VerifyThatTheDefaultDirectoryFollowsXDGConfigHome) {
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string saved = savedXdg ? savedXdg : "";
  const char* savedHome = std::getenv("HOME");
  const std::string home = savedHome ? savedHome : "";

  ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  EXPECT_EQ(FilePreferencesStore::defaultDirectory(), root_ / "vesk-host");
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // relative: ignored
  EXPECT_EQ(FilePreferencesStore::defaultDirectory(), root_ / "home" / ".config" / "vesk-host");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(FilePreferencesStore::defaultDirectory(), root_ / "home" / ".config" / "vesk-host");

  // At this point HOME lies inside the temporary root and XDG_CONFIG_HOME is unset, so the default
  // store is made there and not in the user's real configuration. None of the folders on that path
  // exist yet.
  auto store = FilePreferencesStore::openDefault();
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(modeOf(root_ / "home" / ".config" / "vesk-host"), 0700u);

  // Needs no else branch, as the variable is already unset by now; HOME still holds the test's
  // value and has to be removed if it was not set before.
  if (savedXdg) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  if (savedHome) {
    ::setenv("HOME", home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace
}  // namespace vesk::platform::files
