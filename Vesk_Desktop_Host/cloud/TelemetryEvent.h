#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vesk::host {

// One telemetry event, e.g. {"connection_route_selected", "turn" or "p2p", duration}.
struct TelemetryEvent {
  std::string name;
  std::string route;
  double durationMs = 0;

  nlohmann::json toJSON() const { return {{"name", name}, {"route", route}, {"durationMs", durationMs}}; }
  friend bool operator==(const TelemetryEvent&, const TelemetryEvent&) = default;
};

}  // namespace vesk::host
