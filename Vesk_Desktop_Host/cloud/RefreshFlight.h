#pragma once

#include <cstdint>
#include <string>

#include "Vesk_Desktop_Host/cloud/CloudError.h"
#include "Vesk_Desktop_Host/cloud/RefreshedTokens.h"
#include "core/runtime/Task.h"
#include "core/runtime/Uuid.h"

namespace vesk::host {

// One token refresh under way or finished. The flight outlives its job until a new flight
// replaces it or a generation rise removes it, so that later callers of the same refresh get
// the same outcome without spending the refresh token again. The job (a task on the client's
// executor) can be joined by any number of callers, also after it has finished.
struct RefreshFlight {
  runtime::Uuid id;
  std::uint64_t generation = 0;
  std::string refreshToken;
  runtime::Task<CloudResult<RefreshedTokens>> task;
  bool failed = false;  // the request failed while this flight was current
};

}  // namespace vesk::host
