/*
 * Converts scroll phases to and from raw numbers, checking the range before any cast to the enum.
 */
#include "core/input/RemoteScrollSample.h"

#include <nlohmann/json.hpp>

namespace vesk::input {

std::optional<RemoteScrollPhase> remoteScrollPhaseFromRaw(std::uint32_t raw) {
  if (raw > 7) return std::nullopt;
  return static_cast<RemoteScrollPhase>(raw);
}

void to_json(nlohmann::json& j, RemoteScrollPhase phase) { j = rawValue(phase); }

void from_json(const nlohmann::json& j, RemoteScrollPhase& phase) {
  std::optional<RemoteScrollPhase> decoded;
  // Checked in 64 bits before narrowing, since 4294967297 would otherwise wrap to 1 and pass as
  // `began`.
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0 && j.get<std::int64_t>() <= 7) {
    decoded = remoteScrollPhaseFromRaw(static_cast<std::uint32_t>(j.get<std::int64_t>()));
  }
  if (!decoded) throw nlohmann::json::type_error::create(302, "not a scroll phase", &j);
  phase = *decoded;
}

}  // namespace vesk::input
