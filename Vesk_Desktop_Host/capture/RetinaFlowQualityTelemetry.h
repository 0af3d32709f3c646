#pragma once

#include "Vesk_Desktop_Host/capture/RetinaFlowHostObservability.h"
#include "core/runtime/Logger.h"

namespace vesk::host {

// Writes one RetinaFlow observability report as six info records, so that a run can be judged
// from the log alone: "c1_summary", "c1_classification", "c1_dirty", "c1_signal", "c1_timing"
// and "c1_reasons". Absent figures print as -1, fractions of an empty dirty-metadata interval
// as -1, durations in milliseconds. Any thread; the value is read, not kept.
void logRetinaFlowObservability(const runtime::Logger& logger, const RetinaFlowHostObservability& observability);

}  // namespace vesk::host
