/*
 * Tests how a pairing bootstrap run is configured at launch and how its report is built, turned
 * into JSON, decoded and saved. The run ID ties the two halves together: it is taken from the
 * environment at launch and later becomes part of the report's file name. The tests that write to
 * disk each use a folder named after the process ID, so test processes running side by side do not
 * share files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "Vesk_Desktop_Host/qualification/PhysicalPairingBootstrap.h"

namespace vesk::qualification {
namespace {

using Configuration = PhysicalPairingBootstrapConfiguration;
using Report = PhysicalPairingBootstrapReport;

TEST(PhysicalPairingBootstrapTest, VerifyThatOnlyTheExactOptionAndAValidRunIDConfigureARun) {
  const std::vector<std::string> args{"vesk-host", "--vesk-physical-pairing-bootstrap"};
  EXPECT_EQ(Configuration::fromLaunch(args, {{"VESK_PAIRING_BOOTSTRAP_RUN_ID", "run-1.a_B"}}),
            Configuration{"run-1.a_B"});
  // The option has to match as a whole argument, so a form with a value attached configures
  // nothing even though the run ID is valid.
  EXPECT_FALSE(Configuration::fromLaunch({"vesk-host", "--vesk-physical-pairing-bootstrap=x"},
                                         {{"VESK_PAIRING_BOOTSTRAP_RUN_ID", "r"}}));
  EXPECT_FALSE(Configuration::fromLaunch(args, {}));
  // The shortest and longest accepted IDs, 1 and 64 characters; the loop below starts just outside
  // them with 0 and 65.
  for (const std::string& valid : {std::string("a"), std::string(64, 'z')}) {
    EXPECT_TRUE(Configuration::isValidRunID(valid)) << valid;
  }
  // The ID ends up in a file name, so a path such as "../x" must be refused, as are spaces and
  // bytes outside ASCII.
  for (const std::string& invalid : {std::string(), std::string(65, 'z'), std::string("a b"), std::string("../x"),
                                    std::string("caf\xc3\xa9")}) {
    EXPECT_FALSE(Configuration::isValidRunID(invalid)) << invalid;
    EXPECT_FALSE(Configuration::fromLaunch(args, {{"VESK_PAIRING_BOOTSTRAP_RUN_ID", invalid}}));
  }
}

TEST(PhysicalPairingBootstrapTest, VerifyTheReportsJSONFormAndItsRoundTrip) {
  const Report ready = Report::make("r1", Report::State::ready, "483920", std::nullopt, std::nullopt);
  const nlohmann::json readyJSON = ready;
  // Comparing the whole object also proves that the two optional values passed as nullopt leave no
  // key behind, not even a null one.
  EXPECT_EQ(readyJSON, nlohmann::json({{"schemaVersion", 1}, {"runID", "r1"}, {"state", "ready"}, {"shortCode", "483920"}}));
  const Report failed = Report::make("r1", Report::State::failed, std::nullopt, std::nullopt, "claim_failed");
  const nlohmann::json failedJSON = failed;
  EXPECT_EQ(failedJSON["state"], "failed");
  EXPECT_FALSE(failedJSON.contains("shortCode"));
  EXPECT_EQ(Report::decode(failedJSON), failed);
  // An unfamiliar version still decodes and is handed on as 7, so the caller can judge it; a
  // report with no version at all gives nothing.
  EXPECT_EQ(Report::decode(nlohmann::json({{"schemaVersion", 7}, {"runID", "r"}, {"state", "ready"}}))->schemaVersion, 7);
  EXPECT_FALSE(Report::decode(nlohmann::json({{"runID", "r"}, {"state", "ready"}})));
  EXPECT_EQ(Report::fileName("r1"), "VeskPhysicalPairingBootstrap-r1.json");
  EXPECT_EQ(physicalInputBenchmarkOrderFromRawValue("fast-first"), PhysicalInputBenchmarkOrder::fastLaneFirst);
  // The text form is separate from the enumerator's name, so renaming one does not change the
  // other.
  EXPECT_FALSE(physicalInputBenchmarkOrderFromRawValue("fastLaneFirst"));
  EXPECT_EQ(fastLaneSequence(PhysicalInputBenchmarkOrder::legacyFirst), std::pair(false, true));
}

TEST(PhysicalPairingBootstrapTest, VerifyThatAReportWithALiveCodeIsReadableByItsOwnerOnly) {
  const auto folder = std::filesystem::temp_directory_path() / ("vesk-bootstrap-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto written = Report::make("r1", Report::State::ready, "483920", 1'800'000'000, std::nullopt).write(folder);
  ASSERT_TRUE(written.ok()) << written.error();
  struct stat info {};
  ASSERT_EQ(::stat(written->c_str(), &info), 0);
  // The mask drops the file type bits from the mode, leaving the permissions: read and write for
  // the owner, nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(*written);
  EXPECT_EQ(nlohmann::json::parse(in)["expiresAt"], 1'800'000'000);
  // make() accepts the bad ID without complaint; the refusal comes from write(), before the ID can
  // lead out of the folder.
  EXPECT_FALSE(Report::make("../x", Report::State::failed, std::nullopt, std::nullopt, "r").write(folder).ok());
  std::filesystem::remove_all(folder);
}

// Verify that a reason that is not UTF-8 fails the write as a value, leaving the last report as
// it was, instead of throwing out of the writer.
TEST(PhysicalPairingBootstrapTest, VerifyThatAReasonThatIsNotUTF8IsAnErrorNotAnException) {
  const auto folder = std::filesystem::temp_directory_path() / ("vesk-bootstrap-utf8-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(Report::make("r2", Report::State::failed, std::nullopt, std::nullopt, "first").write(folder).ok());
  // The byte C3 opens a two-byte UTF-8 sequence, but "(" is not a continuation byte, so the text
  // is malformed. The JSON library throws on such text by default when it serialises.
  const Report broken = Report::make("r2", Report::State::failed, std::nullopt, std::nullopt, "claim \xC3(failed");
  // The optional lets the result be created inside the no-throw check and still be examined after
  // it.
  std::optional<runtime::Result<std::filesystem::path, std::string>> written;
  EXPECT_NO_THROW(written.emplace(broken.write(folder)));
  ASSERT_TRUE(written.has_value());
  ASSERT_FALSE(written->ok());
  EXPECT_EQ(written->error(), "the report holds text that is not UTF-8");
  std::ifstream in(folder / Report::fileName("r2"));
  EXPECT_EQ(nlohmann::json::parse(in)["reason"], "first");
  // One entry means the failed write left no partial or temporary file beside the first report.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vesk::qualification
