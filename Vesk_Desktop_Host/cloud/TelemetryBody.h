#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "Vesk_Desktop_Host/cloud/TelemetryEvent.h"

namespace vesk::host {

// Body of POST /v1/telemetry/batch: the events of one batch, in order.
struct TelemetryBody {
  std::vector<TelemetryEvent> events;

  nlohmann::json toJSON() const {
    nlohmann::json array = nlohmann::json::array();
    for (const TelemetryEvent& event : events) array.push_back(event.toJSON());
    return {{"events", array}};
  }
};

}  // namespace vesk::host
