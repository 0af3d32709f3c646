/*
 * Checks how stored preferences become the host's settings. Most tests fill a fresh in-memory
 * store, pass it to HeadlessSettings::read and compare the result. An unknown secret store name
 * makes the read fail with an error text, whereas a refused service URL or a value of the wrong
 * type leaves it successful on the default. The last two tests go further: one turns a settings
 * folder into launch arguments, the other opens a real preferences file on disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <string>

#include "Vesk_Desktop_Host/app/HeadlessSettings.h"
#include "Vesk_Desktop_Host/app/HostRuntime.h"
#include "Vesk_Desktop_Host/app/HostSettingsFile.h"
#include "core/runtime/Logger.h"
#include "core/runtime/PreferencesStore.h"

namespace vesk::host {
namespace {

// The two keys fail differently. A service URL that is refused falls back to production and the
// read succeeds, but a store name that is not known fails the whole read, so secrets never go to a
// store the user did not name.
TEST(HeadlessSettings, ReadsTheServiceAndStoreAndRefusesUnknownStores) {
  struct Case {
    const char* name;
    std::optional<std::string> url;
    std::optional<std::string> store;
    // Whether read returns settings at all; when false, the three expected values below are not
    // compared.
    bool ok;
    std::string expectedURL;
    bool loopback;
    HeadlessSettings::SecretStoreKind kind;
  };
  using Kind = HeadlessSettings::SecretStoreKind;
  const std::string production(APIBaseURL::kProductionText);
  const std::vector<Case> cases = {
      {"nothing set", std::nullopt, std::nullopt, true, production, false, Kind::secretService},
      {"local service", "http://localhost:8080", "memory", true, "http://localhost:8080", true, Kind::memory},
      {"plain http elsewhere falls back", "http://example.test", std::nullopt, true, production, false,
       Kind::secretService},
      {"unknown store", std::nullopt, "plaintext-file", false, "", false, Kind::secretService},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::MemoryPreferencesStore store;
    // An absent optional leaves the key unset, which is how the defaults are reached: production
    // URL, not on loopback, secretService.
    if (c.url) {
      ASSERT_TRUE(store.set(HeadlessSettings::kServiceURLKey, *c.url).ok());
    }
    if (c.store) {
      ASSERT_TRUE(store.set(HeadlessSettings::kSecretStoreKey, *c.store).ok());
    }
    std::string error;
    const std::optional<HeadlessSettings> settings = HeadlessSettings::read(store, error);
    ASSERT_EQ(settings.has_value(), c.ok);
    if (!settings) {
      // A refused read has to explain itself through the error text, and there are no settings
      // left to compare.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(settings->serviceURL.text(), c.expectedURL);
    EXPECT_EQ(settings->serviceOnLoopback, c.loopback);
    EXPECT_EQ(settings->secretStore, c.kind);
  }
}

// Loopback candidates need an explicit true: an absent key and a stored false both read as not
// allowed.
TEST(HeadlessSettings, LoopbackCandidatesAreOffUnlessTheSettingIsTrue) {
  struct Case {
    const char* name;
    std::optional<runtime::PropertyValue> value;
    bool ok;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, true, false},
      {"true", runtime::PropertyValue(true), true, true},
      {"false", runtime::PropertyValue(false), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::MemoryPreferencesStore store;
    if (c.value) {
      ASSERT_TRUE(store.set(HeadlessSettings::kAllowLoopbackCandidatesKey, *c.value).ok());
    }
    std::string error;
    const std::optional<HeadlessSettings> settings = HeadlessSettings::read(store, error);
    ASSERT_EQ(settings.has_value(), c.ok);
    if (settings) {
      EXPECT_EQ(settings->allowLoopbackCandidates, c.allowed);
    } else {
      EXPECT_NE(error.find(HeadlessSettings::kAllowLoopbackCandidatesKey), std::string::npos);
    }
  }
}

// Verify that a hand-edited value of the wrong type neither stops the start nor picks a store or a
// policy: it counts as absent, and the log names it once.
TEST(HeadlessSettings, AValueOfTheWrongTypeIsAbsentAndNamedOnce) {
  struct Case {
    const char* key;
    runtime::PropertyValue value;
  };
  const Case cases[] = {
      {HeadlessSettings::kAllowLoopbackCandidatesKey, runtime::PropertyValue(std::string("yes"))},
      {HeadlessSettings::kAllowLoopbackCandidatesKey, runtime::PropertyValue(std::int64_t{1})},
      {HeadlessSettings::kSecretStoreKey, runtime::PropertyValue(std::int64_t{5})},
      {HeadlessSettings::kSecretStoreKey, runtime::PropertyValue(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The sink is in place before the read and is new for each case, so the count below covers
    // this case's lines only.
    auto sink = std::make_shared<runtime::TestLogSink>();
    runtime::ScopedLogSink scoped(sink);
    runtime::MemoryPreferencesStore store;
    ASSERT_TRUE(store.set(c.key, c.value).ok());
    std::string error;
    const std::optional<HeadlessSettings> settings = HeadlessSettings::read(store, error);
    ASSERT_TRUE(settings) << error;
    // Both settings are checked whichever key was bad. The text "yes" and the integer 1 must not
    // count as true, and a store value of 5 or true must leave secretService in place instead of
    // failing the read as an unknown name does.
    EXPECT_FALSE(settings->allowLoopbackCandidates);
    EXPECT_EQ(settings->secretStore, HeadlessSettings::SecretStoreKind::secretService);
    std::size_t named = 0;
    for (const std::string& line : sink->texts()) {
      // The space after the key ends the match, so a longer key that merely begins with this one
      // is not counted.
      if (line.starts_with("preferences_value_ignored key=" + std::string(c.key) + " ")) ++named;
    }
    EXPECT_EQ(named, 1u);
  }
}

TEST(HeadlessSettings, AServiceURLTheHostRefusesIsReportedWithTheValueAndWhy) {
  struct Case {
    const char* name;
    runtime::PropertyValue value;
    std::optional<std::string> notice;
  };
  // Written out instead of built from the production constant, so a change of that URL shows up
  // here as a change in what the user reads.
  const std::string fallback = "; using https://api.vesk.app";
  const std::vector<Case> cases = {
      {"https", runtime::PropertyValue("https://staging.example:8443/api"), std::nullopt},
      {"http localhost", runtime::PropertyValue("http://localhost:8080"), std::nullopt},
      {"http elsewhere", runtime::PropertyValue("http://10.0.0.2:8080"),
       "VeskAPIBaseURL \"http://10.0.0.2:8080\" uses http, which is accepted only for the host localhost" + fallback},
      {"other scheme", runtime::PropertyValue("ftp://example.org"),
       "VeskAPIBaseURL \"ftp://example.org\" has the scheme \"ftp\"; use https" + fallback},
      {"not a URL", runtime::PropertyValue("api.vesk.app"),
       "VeskAPIBaseURL \"api.vesk.app\" is not an absolute URL" + fallback},
      {"control characters", runtime::PropertyValue("x\x1b[2J"),
       "VeskAPIBaseURL \"x?[2J\" is not an absolute URL" + fallback},
      {"not text", runtime::PropertyValue(true), "VeskAPIBaseURL is not text" + fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::MemoryPreferencesStore store;
    ASSERT_TRUE(store.set(HeadlessSettings::kServiceURLKey, c.value));
    std::string error;
    const std::optional<HeadlessSettings> settings = HeadlessSettings::read(store, error);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->serviceURLNotice, c.notice);
    // Whenever there is a notice, the URL in use must be the one its ending names.
    if (c.notice) {
      EXPECT_EQ(settings->serviceURL, APIBaseURL::production());
    }
  }
  // With no URL stored nothing was refused, so the default is used without a notice.
  runtime::MemoryPreferencesStore empty;
  std::string error;
  EXPECT_EQ(HeadlessSettings::read(empty, error)->serviceURLNotice, std::nullopt);
}

// Verify that a host started with its own settings folder is launched at login with that folder,
// made absolute, and one started with the default folder with nothing added.
TEST(HeadlessSettings, ALaunchAtLoginKeepsTheSettingsFolder) {
  HeadlessSettings settings;
  EXPECT_TRUE(HostRuntime::loginItemArguments(settings).empty());
  // The space stays inside one argument without quoting, and an absolute path keeps its trailing
  // slash.
  settings.settingsFolder = "/home/a b/vesk work/";
  EXPECT_EQ(HostRuntime::loginItemArguments(settings),
            (std::vector<std::string>{"--config-dir", "/home/a b/vesk work/"}));
  // The relative folder is resolved against the working directory and the ".." is folded away,
  // which leaves the current path followed by "settings".
  settings.settingsFolder = "relative/../settings";
  const std::vector<std::string> arguments = HostRuntime::loginItemArguments(settings);
  ASSERT_EQ(arguments.size(), 2u);
  EXPECT_EQ(arguments[1], (std::filesystem::current_path() / "settings").string());
}

// Verify that a program's settings file opens with what the host reads of it, and that a file
// that cannot be opened or read says which file and why.
TEST(HostSettingsFile, OpensAndReadsTheFolderOrSaysWhatIsWrong) {
  // The process id keeps test processes that run at the same time out of each other's folder; the
  // removal below clears what an earlier process with the same id may have left.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vesk-settings-file-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "preferences.json";
  struct Case {
    const char* name;
    const char* contents;
    std::optional<std::string> error;  // none: opens
  };
  const std::vector<Case> cases = {
      {"memory store", R"({"vesk.secretStore": "memory"})", std::nullopt},
      {"unknown store", R"({"vesk.secretStore": "keyring"})", std::string("vesk.secretStore")},
      {"not JSON", "{", "cannot open the settings " + file.string() + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file. The temporary stream closes at the end of this
    // statement, so the contents are written out before the file is opened below.
    std::ofstream(file, std::ios::trunc) << c.contents;
    auto opened = openHostSettings(folder);
    if (!c.error) {
      ASSERT_TRUE(opened.ok());
      EXPECT_NE(opened->store, nullptr);
      EXPECT_EQ(opened->settings.secretStore, HeadlessSettings::SecretStoreKind::memory);
    } else {
      ASSERT_FALSE(opened.ok());
      // Only a part of the message is compared: the key for an unknown store, or the file's path
      // for broken JSON, where the reason that follows is left open.
      EXPECT_NE(opened.error().find(*c.error), std::string::npos) << opened.error();
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vesk::host
