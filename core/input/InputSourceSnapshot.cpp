/*
 * Writes and reads a snapshot as a JSON object, leaving out absent strings so that absent and
 * empty stay distinct.
 */
#include "core/input/InputSourceSnapshot.h"

#include <nlohmann/json.hpp>

namespace vesk::input {
namespace {

void writeOptional(nlohmann::json& j, const char* key, const std::optional<std::string>& value) {
  if (value) j[key] = *value;
}

std::optional<std::string> readOptional(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  // A missing key and an explicit null both read as absent, while "" stays an empty string.
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

void to_json(nlohmann::json& j, const InputSourceSnapshot& snapshot) {
  j = nlohmann::json::object();
  j["mode"] = snapshot.mode;
  writeOptional(j, "sourceID", snapshot.sourceID);
  writeOptional(j, "language", snapshot.language);
  writeOptional(j, "inputModeID", snapshot.inputModeID);
}

void from_json(const nlohmann::json& j, InputSourceSnapshot& snapshot) {
  // Decoded into a local first, so an exception from any field leaves the caller's snapshot
  // untouched.
  InputSourceSnapshot decoded;
  decoded.mode = j.at("mode").get<ObservedInputMode>();
  decoded.sourceID = readOptional(j, "sourceID");
  decoded.language = readOptional(j, "language");
  decoded.inputModeID = readOptional(j, "inputModeID");
  snapshot = std::move(decoded);
}

}  // namespace vesk::input
