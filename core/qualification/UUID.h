#pragma once

#include "core/runtime/Uuid.h"

namespace vesk::qualification {

// Run identifiers are the project-wide UUID value; artifacts write them in lower case.
using UUID = runtime::Uuid;

}  // namespace vesk::qualification
