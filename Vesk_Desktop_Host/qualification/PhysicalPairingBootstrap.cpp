/*
 * Reads the pairing launch mode from a process's arguments and environment, and turns the mode's
 * outcome into a JSON report file. The run ID links the two: fromLaunch accepts it only through
 * isValidRunID, and write checks it again because make and decode store whatever ID they are
 * given. to_json and decode have to agree on key names and state words. The functions at the end
 * convert the benchmark order to text, back again, and to per-phase flags, and share no state with
 * the report.
 */
#include "Vesk_Desktop_Host/qualification/PhysicalPairingBootstrap.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/files/AtomicFileWriter.h"

namespace vesk::qualification {

// Spells out the ASCII ranges instead of calling isalnum, so neither the locale nor a negative
// char changes the answer. A 64-byte text passes and a 65-byte one fails. Dots alone pass too:
// ".." merely lands in the middle of a file name, after the fixed prefix.
bool PhysicalPairingBootstrapConfiguration::isValidRunID(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

std::optional<PhysicalPairingBootstrapConfiguration> PhysicalPairingBootstrapConfiguration::fromLaunch(
    const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment) {
  if (std::find(arguments.begin(), arguments.end(), kOption) == arguments.end()) return std::nullopt;
  const auto found = environment.find(std::string(kRunIDVariable));
  // A missing variable and a malformed ID give the same empty result as a missing option, so the
  // caller cannot tell these cases apart.
  if (found == environment.end() || !isValidRunID(found->second)) return std::nullopt;
  return PhysicalPairingBootstrapConfiguration{found->second};
}

PhysicalPairingBootstrapReport PhysicalPairingBootstrapReport::make(std::string runID, State state,
                                                                    std::optional<std::string> shortCode,
                                                                    std::optional<std::int64_t> expiresAt,
                                                                    std::optional<std::string> reason) {
  // Fills the members by position, so this list has to follow their order in the struct. State and
  // optionals are stored as given; the caller has to pass ones that fit together.
  return PhysicalPairingBootstrapReport{1, std::move(runID), state, std::move(shortCode), expiresAt, std::move(reason)};
}

std::string PhysicalPairingBootstrapReport::fileName(std::string_view runID) {
  return "VeskPhysicalPairingBootstrap-" + std::string(runID) + ".json";
}

void to_json(nlohmann::json& json, const PhysicalPairingBootstrapReport& report) {
  json = nlohmann::json{{"schemaVersion", report.schemaVersion},
                        {"runID", report.runID},
                        {"state", report.state == PhysicalPairingBootstrapReport::State::ready ? "ready" : "failed"}};
  if (report.shortCode) json["shortCode"] = *report.shortCode;
  if (report.expiresAt) json["expiresAt"] = *report.expiresAt;
  if (report.reason) json["reason"] = *report.reason;
}

// Reads back what to_json produces. An optional key may be missing, but one that is present with
// the wrong type, null included, rejects the whole report.
std::optional<PhysicalPairingBootstrapReport> PhysicalPairingBootstrapReport::decode(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto version = json.find("schemaVersion");
  const auto runID = json.find("runID");
  const auto state = json.find("state");
  // Each end() test comes before the type test on the same iterator, since dereferencing end() is
  // undefined.
  if (version == json.end() || !version->is_number_integer() || runID == json.end() || !runID->is_string() ||
      state == json.end() || !state->is_string()) {
    return std::nullopt;
  }
  PhysicalPairingBootstrapReport report;
  report.schemaVersion = version->get<std::int64_t>();
  report.runID = runID->get<std::string>();
  const std::string stateText = state->get<std::string>();
  // An unknown word is refused rather than left at the default, which would read as a failed run.
  if (stateText == "ready") report.state = State::ready;
  else if (stateText == "failed") report.state = State::failed;
  else return std::nullopt;
  if (auto it = json.find("shortCode"); it != json.end()) {
    if (!it->is_string()) return std::nullopt;
    report.shortCode = it->get<std::string>();
  }
  if (auto it = json.find("expiresAt"); it != json.end()) {
    if (!it->is_number_integer()) return std::nullopt;
    report.expiresAt = it->get<std::int64_t>();
  }
  if (auto it = json.find("reason"); it != json.end()) {
    if (!it->is_string()) return std::nullopt;
    report.reason = it->get<std::string>();
  }
  return report;
}

runtime::Result<std::filesystem::path, std::string> PhysicalPairingBootstrapReport::write(
    const std::filesystem::path& directory) const {
  if (!PhysicalPairingBootstrapConfiguration::isValidRunID(runID)) return runtime::fail(std::string("invalid run ID"));
  const std::filesystem::path target = directory / fileName(runID);
  std::string bytes;
  try {
    bytes = nlohmann::json(*this).dump(2) + "\n";
  } catch (const nlohmann::json::type_error&) {
    // A text that is not UTF-8 (a reason built from a system message) cannot be JSON.
    return runtime::fail(std::string("the report holds text that is not UTF-8"));
  }
  // The short code pairs a device with this account until it expires: owner-only from creation.
  if (auto written = platform::files::writeFileAtomically(target, bytes, 0600); !written) {
    return runtime::fail(written.error().description());
  }
  return target;
}

// The word for fastLaneFirst is "fast-first", not the enumerator's name; the parser below has to
// accept the same two words.
std::string_view rawValue(PhysicalInputBenchmarkOrder order) {
  return order == PhysicalInputBenchmarkOrder::legacyFirst ? "legacy-first" : "fast-first";
}

std::optional<PhysicalInputBenchmarkOrder> physicalInputBenchmarkOrderFromRawValue(std::string_view raw) {
  if (raw == "legacy-first") return PhysicalInputBenchmarkOrder::legacyFirst;
  if (raw == "fast-first") return PhysicalInputBenchmarkOrder::fastLaneFirst;
  return std::nullopt;
}

// legacyFirst gives {false, true} and fastLaneFirst gives {true, false}, so exactly one of the two
// phases uses the fast lane.
std::pair<bool, bool> fastLaneSequence(PhysicalInputBenchmarkOrder order) {
  return order == PhysicalInputBenchmarkOrder::fastLaneFirst ? std::pair{true, false} : std::pair{false, true};
}

}  // namespace vesk::qualification
