#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/runtime/Result.h"

namespace vesk::qualification {

// The launch mode that pairs physical devices before a qualification run: started with
// "--vesk-physical-pairing-bootstrap" and a run identifier in VESK_PAIRING_BOOTSTRAP_RUN_ID.
struct PhysicalPairingBootstrapConfiguration {
  static constexpr std::string_view kOption = "--vesk-physical-pairing-bootstrap";
  static constexpr std::string_view kRunIDVariable = "VESK_PAIRING_BOOTSTRAP_RUN_ID";

  // 1 to 64 bytes, each an ASCII letter or digit, '-', '.' or '_': never a slash or a space,
  // so the run ID is safe inside a file name.
  std::string runID;

  // None unless an argument equals the option exactly and the variable holds a valid run ID.
  static std::optional<PhysicalPairingBootstrapConfiguration> fromLaunch(
      const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment);
  static bool isValidRunID(std::string_view text);

  bool operator==(const PhysicalPairingBootstrapConfiguration&) const = default;
};

// The bootstrap's outcome, picked up by the tooling that started it. A ready report carries a
// live pairing short code, so its file is readable by its owner only and the code is never
// logged.
struct PhysicalPairingBootstrapReport {
  enum class State { ready, failed };

  std::int64_t schemaVersion = 1;
  std::string runID;
  State state = State::failed;
  std::optional<std::string> shortCode;
  // Seconds since 1970, as the service's pairing expiry.
  std::optional<std::int64_t> expiresAt;
  std::optional<std::string> reason;

  static PhysicalPairingBootstrapReport make(std::string runID, State state, std::optional<std::string> shortCode,
                                             std::optional<std::int64_t> expiresAt, std::optional<std::string> reason);
  // "VeskPhysicalPairingBootstrap-<runID>.json".
  static std::string fileName(std::string_view runID);
  // Requires "schemaVersion", "runID" and "state"; the three others may be absent.
  static std::optional<PhysicalPairingBootstrapReport> decode(const nlohmann::json& json);
  // Writes the report into `directory` as `fileName(runID)`, atomically and with mode 0600.
  // Refuses a run ID that is not valid, so the name cannot leave the folder.
  runtime::Result<std::filesystem::path, std::string> write(const std::filesystem::path& directory) const;

  bool operator==(const PhysicalPairingBootstrapReport&) const = default;
};

// Absent optionals are left out, never written as null.
void to_json(nlohmann::json& json, const PhysicalPairingBootstrapReport& report);

// Which phase of the physical input benchmark uses the fast lane first.
enum class PhysicalInputBenchmarkOrder { legacyFirst, fastLaneFirst };

// "legacy-first" and "fast-first".
std::string_view rawValue(PhysicalInputBenchmarkOrder order);
std::optional<PhysicalInputBenchmarkOrder> physicalInputBenchmarkOrderFromRawValue(std::string_view raw);
inline constexpr std::array<PhysicalInputBenchmarkOrder, 2> kPhysicalInputBenchmarkOrders{
    PhysicalInputBenchmarkOrder::legacyFirst, PhysicalInputBenchmarkOrder::fastLaneFirst};
// Whether the first and the second phase use the fast lane.
std::pair<bool, bool> fastLaneSequence(PhysicalInputBenchmarkOrder order);

}  // namespace vesk::qualification
